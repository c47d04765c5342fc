#pragma once
// The top of every task: what escaped its body is logged as one line
// naming the activity, and the process goes on.
#include <exception>

namespace solvane {

// Logs "<what>: <failure>" when e holds a failure; does nothing otherwise.
void LogTaskFailure(const char* what, std::exception_ptr e);

}  // namespace solvane
