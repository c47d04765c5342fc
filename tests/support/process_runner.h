#pragma once
// Runs a program in a directory with its standard output and error
// captured, for tests that drive the built binary.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace solvane::testing {

using std::chrono::milliseconds;

struct ProcessResult {
  bool exited = false;   // ended by exit(); status holds its code
  int status = -1;
  int signal = 0;        // the signal that ended it, if one did
  bool timedOut = false; // killed by the runner at the deadline
  std::string out;
  std::string err;
};

// A child in a process group of its own (so that the daemons it starts can
// be cleaned up with it); killed with its group and reaped at scope end.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::filesystem::path& cwd);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int sig) const;
  // Whether the child has not ended yet (it is reaped once it has).
  bool Running();
  // Waits for the exit; past the deadline the group is killed and
  // timedOut set.
  ProcessResult Wait(milliseconds timeout);
  bool WaitForStdout(const std::string& text, milliseconds timeout);
  bool WaitForStderr(const std::string& text, milliseconds timeout);
  std::string Stdout();
  std::string Stderr();

 private:
  void readLoop();
  bool waitForText(std::string Process::*buffer, const std::string& text, milliseconds timeout);
  void reap(int options);

  pid_t pid_ = -1;
  bool reaped_ = false;
  ProcessResult result_;
  int outFd_ = -1, errFd_ = -1, wakeFds_[2] = {-1, -1};
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_, err_;
  bool eof_ = false;
  std::thread reader_;
};

// Runs to completion (or the deadline) and returns what it printed.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                         milliseconds timeout = milliseconds(10000));

// Polls cond every few milliseconds until it holds or the deadline passes.
bool WaitUntil(const std::function<bool()>& cond, milliseconds timeout);

// A TCP port on 127.0.0.1 that was free a moment ago, outside the range
// that port-0 listeners and outgoing connections take from (BindLoopback).
uint16_t FreePort();
// Whether a TCP connection to the port on 127.0.0.1 or ::1 succeeds.
bool CanConnect(uint16_t port);

}  // namespace solvane::testing
