/*
 * Finds and signals a server process through the number kept in the PID file, which is the only
 * state these functions share. The stop, status and reload commands each parse the file with
 * readPidFile and hand the number to SignalThisProgram; an unreadable file is reported as a server
 * that is not running. The file's path is relative, so a command must run in the directory where
 * the server wrote it. startDaemon only launches a process and leaves the file alone.
 */
#include "control.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "process_identity.h"
#include "util/format.h"
#include "util/leak_check.h"
#include "util/log.h"

extern char** environ;

namespace solvane {
namespace {

// Ten checks with a 500 ms pause after each give the server about 5 seconds to end before
// stopServer sends SIGKILL.
constexpr int kStopChecks = 10;
constexpr auto kStopCheckPause = std::chrono::milliseconds(500);

std::string errnoText(int err) { return std::strerror(err); }

void say(const char* text) { std::printf("%s\n", text); }

}  // namespace

std::string writePidFile() {
  int fd = ::open(kPidFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Sprintf("open %s: %s", kPidFile, errnoText(errno));
  std::string text = std::to_string(::getpid());
  ssize_t n = ::write(fd, text.data(), text.size());
  // Saved before close, which may overwrite errno.
  int err = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size())) {
    return Sprintf("write %s: %s", kPidFile, n < 0 ? errnoText(err) : "short write");
  }
  return {};
}

PidFileRead readPidFile() {
  PidFileRead result;
  std::ifstream in(kPidFile, std::ios::binary);
  if (!in) {
    result.error = Sprintf("open %s: %s", kPidFile, errnoText(errno));
    return result;
  }
  std::stringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  const char* space = " \t\n\r\v\f";
  size_t first = text.find_first_not_of(space);
  size_t last = text.find_last_not_of(space);
  std::string trimmed = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  // One leading sign is skipped before the digit test: "+12" passes, while a lone "-" fails
  // because nothing follows the sign.
  size_t digits = !trimmed.empty() && (trimmed[0] == '+' || trimmed[0] == '-') ? 1 : 0;
  bool numeric = trimmed.size() > digits &&
                 trimmed.find_first_not_of("0123456789", digits) == std::string::npos;
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // reject a good number.
  errno = 0;
  long long pid = numeric ? std::strtoll(trimmed.c_str(), nullptr, 10) : 0;
  if (!numeric || errno == ERANGE) {
    result.error = Sprintf("invalid PID in %s: \"%s\"", kPidFile, trimmed);
    return result;
  }
  result.pid = pid;
  return result;
}

void removePidFile() { ::unlink(kPidFile); }

bool isRunning() {
  PidFileRead read = readPidFile();
  return read.error.empty() && SignalThisProgram(read.pid, 0);
}

void exitRemovingPidFile(int status) {
  // _Exit runs no exit handlers or static destructors and need not flush stdio, so the clean-up is
  // done by hand first.
  removePidFile();
  FlushLog();
  std::fflush(nullptr);
  CheckLeaksBeforeExit();
  std::_Exit(status);
}

std::vector<std::string> buildDaemonArgs(const std::string& program, const std::string& configPath,
                                         bool verbose, bool debug, int64_t port) {
  std::vector<std::string> args = {program, "start", "-config", configPath};
  if (verbose) args.push_back("-verbose");
  if (debug) args.push_back("-debug");
  // A port of zero or less adds no option: port 6667 appends "-port" and "6667", port 0 nothing.
  if (port > 0) {
    args.push_back("-port");
    args.push_back(std::to_string(port));
  }
  return args;
}

void startDaemon(const std::string& program, const std::string& configPath, bool verbose,
                 bool debug, int64_t port) {
  std::vector<std::string> args = buildDaemonArgs(program, configPath, verbose, debug, port);
  std::vector<char*> argv;
  // The pointers borrow the strings' buffers, so args must stay unchanged until the spawn call
  // returns.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  int rc = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so rc is used here, not errno.
  if (rc != 0) Fatalf("Failed to start daemon: %v", Error{errnoText(rc)});
  std::printf("Solvane started as daemon (PID: %d)\n", static_cast<int>(child));
}

void stopServer() {
  PidFileRead read = readPidFile();
  if (!read.error.empty()) {
    say("Solvane is not running");
    return;
  }
  if (!SignalThisProgram(read.pid, SIGTERM)) {
    say("Solvane is not running");
    removePidFile();
    return;
  }
  for (int check = 0; check < kStopChecks; ++check) {
    // Checked before sleeping, so a quick exit is reported without delay. A PID file that has gone
    // also counts as stopped.
    if (!isRunning()) {
      say("Solvane stopped");
      return;
    }
    std::this_thread::sleep_for(kStopCheckPause);
  }
  // A killed process cannot delete its own PID file, so it is removed below.
  SignalThisProgram(read.pid, SIGKILL);
  say("Solvane force stopped");
  removePidFile();
}

void showStatus() {
  if (isRunning()) {
    std::printf("Solvane is running (PID: %lld)\n", static_cast<long long>(readPidFile().pid));
  } else {
    say("Solvane is not running");
  }
}

void reloadConfig() {
  PidFileRead read = readPidFile();
  if (!read.error.empty()) {
    say("Solvane is not running");
    return;
  }
  say(SignalThisProgram(read.pid, SIGHUP) ? "Configuration reload signal sent"
                                  : "Failed to reload configuration");
}

}  // namespace solvane
