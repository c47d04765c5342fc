#include "process_identity.h"

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

namespace solvane {
namespace {

constexpr std::string_view kDeleted = " (deleted)";

std::string exeLink(int64_t pid) { return "/proc/" + std::to_string(pid) + "/exe"; }

struct ExePath {
  std::string path;
  bool deleted = false;  // the file was removed or replaced since exec
};

std::optional<ExePath> readExe(const std::string& link) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) == sizeof buf) return std::nullopt;
  ExePath out{std::string(buf, static_cast<size_t>(n))};
  if (out.path.ends_with(kDeleted)) {
    out.path.resize(out.path.size() - kDeleted.size());
    out.deleted = true;
  }
  return out;
}

// The pidfd calls by number: glibc 2.36's <sys/pidfd.h> declares them
// without C linkage.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
bool pidfdSignal(int fd, int sig) { return ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0; }

// Closes a pidfd at scope end.
struct PidFd {
  int fd;
  ~PidFd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool RunsThisProgram(int64_t pid) {
  if (pid <= 0 || pid > INT_MAX) return false;
  std::string link = exeLink(pid);
  struct stat theirs {}, ours {};
  if (::stat(link.c_str(), &theirs) != 0 || ::stat("/proc/self/exe", &ours) != 0) return false;
  if (theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino) return true;
  // An upgrade replaced the binary under a running server: its link names
  // our path, marked as deleted.
  auto them = readExe(link);
  auto us = readExe("/proc/self/exe");
  return them && us && them->deleted && them->path == us->path;
}

bool SignalThisProgram(int64_t pid, int sig) {
  if (pid <= 0 || pid > INT_MAX) return false;
  // The pidfd pins the process: should it end and its number be reused
  // between the check and the signal, the signal fails instead of reaching
  // the newcomer.
  PidFd pidfd{pidfdOpen(static_cast<pid_t>(pid))};
  if (pidfd.fd < 0 && errno != ENOSYS) return false;
  if (!RunsThisProgram(pid)) return false;
  if (pidfd.fd >= 0) return pidfdSignal(pidfd.fd, sig);
  return ::kill(static_cast<pid_t>(pid), sig) == 0;
}

}  // namespace solvane
