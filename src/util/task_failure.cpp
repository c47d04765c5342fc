/*
 * Rethrows the captured exception to reach its message; anything not derived from std::exception
 * gets a fixed text.
 */
#include "util/task_failure.h"

#include <exception>

#include "util/log.h"

namespace solvane {

void LogTaskFailure(const char* what, std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    Logf("%s: %v", what, Error{ex.what()});
  } catch (...) {
    Logf("%s: %v", what, Error{"unknown failure"});
  }
}

}  // namespace solvane
