#pragma once
// Signals for the process a PID file names, sent only when that process
// runs this program: a PID left behind by a crash may belong to anything
// by now.
#include <cstdint>

namespace solvane {

// Whether the process runs this program: its executable is the file this
// process runs (same device and inode), or, for a server started before
// its binary was replaced, one that stood at the same path.
bool RunsThisProgram(int64_t pid);

// Sends sig (0 tests for the process) when the process runs this program;
// false when it does not, is gone, or refuses the signal. 0 and negative
// IDs, which would address process groups, are refused too.
bool SignalThisProgram(int64_t pid, int sig);

}  // namespace solvane
