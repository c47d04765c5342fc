/*
 * Starts a child program in its own process group, gathers its output on a background thread and
 * reaps it. The constructor spawns the child and then starts the reader, which appends to two
 * buffers under a mutex and signals a condition variable; the output methods look at those buffers
 * under the same mutex. The reaped flag and the result have no lock, so the methods that reap
 * belong to one controlling thread. The remaining functions poll a condition, pick a port and
 * probe one.
 */
#include "process_runner.h"

#include "peer_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace solvane::testing {
namespace {

// The posix_spawn family returns the error number instead of setting errno, so rc itself goes to
// strerror.
void check(int rc, const char* what) {
  if (rc != 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(rc));
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps these ends out of other children, which would otherwise hold a pipe open
  // and delay its end of file. The dup2 actions below clear the flag on the child's descriptors 1
  // and 2.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 ||
      pipe2(wakeFds_, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  std::string dir = cwd.string();
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  // Group 0 makes the child's pid its group id, which every kill(-pid_) here relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);

  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  for (auto& arg : args) cargs.push_back(arg.data());
  cargs.push_back(nullptr);
  int rc = posix_spawnp(&pid_, cargs[0], &actions, &attr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The reader sees end of file only when no write end is left, so the parent's copies must go.
  close(outPipe[1]);
  close(errPipe[1]);
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  // The destructor does not run when the constructor throws, so all descriptors are closed by
  // hand.
  if (rc != 0) {
    close(outFd_);
    close(errFd_);
    close(wakeFds_[0]);
    close(wakeFds_[1]);
    check(rc, "posix_spawnp");
  }
  reader_ = std::thread([this] { readLoop(); });
}

Process::~Process() {
  if (!reaped_) {
    ::kill(-pid_, SIGKILL);
    reap(0);
  }
  // Daemons of the group may outlive the child itself.
  ::kill(-pid_, SIGKILL);
  // A process that left the group may still hold the pipes, so end of file cannot be counted on;
  // this byte ends the poll loop and lets join return. The descriptors are closed only after that.
  char wake = 1;
  (void)!::write(wakeFds_[1], &wake, 1);
  reader_.join();
  close(outFd_);
  close(errFd_);
  close(wakeFds_[0]);
  close(wakeFds_[1]);
}

void Process::readLoop() {
  pollfd fds[3] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The wake-up wins over pending output; what is still in the pipes is dropped.
    if (fds[2].revents) break;
    for (int i = 0; i < 2; ++i) {
      if (!fds[i].revents) continue;
      char buf[4096];
      // One read after poll does not block; longer output arrives over several rounds, 10000 bytes
      // in at least three.
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        fds[i].fd = -1;  // poll skips negative descriptors
        --open;
        continue;
      }
      std::lock_guard lock(mu_);
      (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
      cv_.notify_all();
    }
  }
  std::lock_guard lock(mu_);
  eof_ = true;
  cv_.notify_all();
}

// With WNOHANG a running child leaves everything unchanged; with 0 the call blocks until it ends.
// Exit code 3 gives exited, status 3, signal 0; death by SIGKILL gives not exited, status -1,
// signal 9.
void Process::reap(int options) {
  int status = 0;
  pid_t rc;
  do rc = ::waitpid(pid_, &status, options);
  while (rc < 0 && errno == EINTR);
  if (rc != pid_) return;
  reaped_ = true;
  result_.exited = WIFEXITED(status);
  result_.status = result_.exited ? WEXITSTATUS(status) : -1;
  result_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Reaches the child alone, not its group.
void Process::Signal(int sig) const { ::kill(pid_, sig); }

bool Process::Running() {
  if (!reaped_) reap(WNOHANG);
  return !reaped_;
}

ProcessResult Process::Wait(milliseconds timeout) {
  if (!WaitUntil([this] { reap(WNOHANG); return reaped_; }, timeout)) {
    result_.timedOut = true;
    ::kill(-pid_, SIGKILL);
    reap(0);
  }
  // The pipes close when the child is gone, unless something it started
  // still holds them; give the reader a moment either way.
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, milliseconds(2000), [this] { return eof_; });
  result_.out = out_;
  result_.err = err_;
  return result_;
}

bool Process::waitForText(std::string Process::*buffer, const std::string& text,
                          milliseconds timeout) {
  // Searches everything captured so far, so text printed before the call counts. End of file also
  // ends the wait, as no more text can come; the second search tells a match from that.
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout,
                      [&] { return (this->*buffer).find(text) != std::string::npos || eof_; }) &&
         (this->*buffer).find(text) != std::string::npos;
}

bool Process::WaitForStdout(const std::string& text, milliseconds timeout) {
  return waitForText(&Process::out_, text, timeout);
}

bool Process::WaitForStderr(const std::string& text, milliseconds timeout) {
  return waitForText(&Process::err_, text, timeout);
}

std::string Process::Stdout() {
  std::lock_guard lock(mu_);
  return out_;
}

std::string Process::Stderr() {
  std::lock_guard lock(mu_);
  return err_;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                         milliseconds timeout) {
  Process process(argv, cwd);
  return process.Wait(timeout);
}

bool WaitUntil(const std::function<bool()>& cond, milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tested before the deadline, so the condition runs at least once even with a zero timeout.
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

uint16_t FreePort() {
  uint16_t port = 0;
  int fd = BindLoopback(port);
  if (fd < 0) throw std::runtime_error("no free port");
  ::close(fd);
  return port;
}

bool CanConnect(uint16_t port) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  v6.sin6_addr = in6addr_loopback;
  const std::pair<const sockaddr*, socklen_t> targets[] = {
      {reinterpret_cast<const sockaddr*>(&v4), sizeof v4},
      {reinterpret_cast<const sockaddr*>(&v6), sizeof v6}};
  for (auto [addr, len] : targets) {
    int fd = ::socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A family the host does not support is skipped, not treated as a failure.
    if (fd < 0) continue;
    bool ok = ::connect(fd, addr, len) == 0;
    ::close(fd);
    if (ok) return true;
  }
  return false;
}

}  // namespace solvane::testing
