#include "send_probe.h"

#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "slowdown.h"

namespace solvane::testing {
namespace {

// Read without ordering on every send of the process: no probe, no cost,
// and no synchronisation between senders that would hide their races.
std::atomic<bool> armed{false};
thread_local bool inCheck = false;

// Static, so a sender that saw the probe armed just before it ended finds
// valid state (and then sees it disarmed).
struct State {
  std::mutex checkMu;  // one check at a time; guards takeLocks and patience
  std::function<void()> takeLocks;
  std::chrono::milliseconds patience{};
  std::mutex mu;
  std::condition_variable cv;
  int sends = 0, underLock = 0, running = 0;
} state;

struct Result {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

// One check, done or not within the patience. The checking thread may
// outlive the wait (the writer holds its locks); the probe's destructor
// waits for it.
void checkBeforeSend() {
  if (inCheck || !armed.load(std::memory_order_relaxed)) return;
  std::lock_guard one(state.checkMu);
  if (!armed.load(std::memory_order_relaxed)) return;
  auto result = std::make_shared<Result>();
  {
    std::lock_guard lock(state.mu);
    ++state.sends;
    ++state.running;
  }
  std::thread([takeLocks = state.takeLocks, result] {
    inCheck = true;
    takeLocks();
    {
      std::lock_guard lock(result->mu);
      result->done = true;
    }
    result->cv.notify_all();
    std::lock_guard lock(state.mu);
    --state.running;
    state.cv.notify_all();
  }).detach();
  std::unique_lock lock(result->mu);
  if (!result->cv.wait_for(lock, state.patience, [&] { return result->done; })) {
    std::lock_guard count(state.mu);
    ++state.underLock;
  }
}

template <typename F>
F realFunction(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

SendProbe::SendProbe(std::function<void()> takeLocks, std::chrono::milliseconds patience) {
  std::lock_guard one(state.checkMu);
  state.takeLocks = std::move(takeLocks);
  state.patience = Slow(patience);
  {
    std::lock_guard lock(state.mu);
    state.sends = state.underLock = 0;
  }
  armed.store(true, std::memory_order_relaxed);
}

SendProbe::~SendProbe() {
  std::lock_guard one(state.checkMu);
  armed.store(false, std::memory_order_relaxed);
  std::unique_lock lock(state.mu);
  state.cv.wait(lock, [] { return state.running == 0; });
  state.takeLocks = nullptr;
}

int SendProbe::Sends() const {
  std::lock_guard lock(state.mu);
  return state.sends;
}

int SendProbe::SendsUnderLock() const {
  std::lock_guard lock(state.mu);
  return state.underLock;
}

}  // namespace solvane::testing

// The server in the test process writes through these.
extern "C" ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
  static auto real = solvane::testing::realFunction<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
  solvane::testing::checkBeforeSend();
  return real(fd, message, flags);
}

extern "C" ssize_t send(int fd, const void* buffer, size_t size, int flags) {
  static auto real = solvane::testing::realFunction<ssize_t (*)(int, const void*, size_t, int)>("send");
  solvane::testing::checkBeforeSend();
  return real(fd, buffer, size, flags);
}
