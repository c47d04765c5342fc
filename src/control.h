#pragma once
// The PID file and the control commands that drive a running server
// through it: stop, status, reload, and the daemon launch of start.
#include <cstdint>
#include <string>
#include <vector>

namespace solvane {

inline constexpr const char* kPidFile = "solvane.pid";

struct PidFileRead {
  int64_t pid = 0;
  std::string error;  // empty when pid was read
};

// Writes the current process ID ("solvane.pid" in the working directory,
// 0644, no newline); returns an error text or empty.
std::string writePidFile();
PidFileRead readPidFile();
void removePidFile();
// Whether the PID file names a live process that runs this program and
// accepts signal 0 from us.
bool isRunning();

// Removes the PID file, flushes standard output and ends the process at
// once: the server's threads may still be running.
[[noreturn]] void exitRemovingPidFile(int status);

// The daemon's command line: program start -config <path> [-verbose]
// [-debug] [-port <n>].
std::vector<std::string> buildDaemonArgs(const std::string& program, const std::string& configPath,
                                         bool verbose, bool debug, int64_t port);
// Starts the daemon with null standard streams and prints its PID; a
// failure to start it is fatal.
void startDaemon(const std::string& program, const std::string& configPath, bool verbose,
                 bool debug, int64_t port);

void stopServer();
void showStatus();
void reloadConfig();

}  // namespace solvane
