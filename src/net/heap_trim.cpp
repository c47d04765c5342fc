#include "net/heap_trim.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace solvane {
namespace {

int64_t nowNs() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

void trimMalloc() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace

// The timer of one pending trim; its end disarms the trimmer, whether the
// trim ran or its loop ended first.
struct HeapTrimmer::Pending {
  Pending(HeapTrimmer& owner, const asio::any_io_executor& ex, int64_t since)
      : owner(owner), timer(ex), since(since) {}
  ~Pending() { owner.armed_.store(false, std::memory_order_release); }
  HeapTrimmer& owner;
  asio::steady_timer timer;
  int64_t since;  // the first note it covers
};

HeapTrimmer::HeapTrimmer(std::chrono::nanoseconds quiet, std::chrono::nanoseconds longest, void (*trim)())
    : quiet_(quiet), longest_(longest), trim_(trim) {}

HeapTrimmer& HeapTrimmer::Process() {
  // Never destroyed: a timer that a loop drops at exit still disarms it.
  static HeapTrimmer* process = new HeapTrimmer(std::chrono::seconds(1), std::chrono::seconds(10), trimMalloc);
  return *process;
}

void HeapTrimmer::Note(const asio::any_io_executor& ex) {
  int64_t now = nowNs();
  last_.store(now, std::memory_order_relaxed);
  if (armed_.exchange(true, std::memory_order_acq_rel)) return;
  wait(std::make_shared<Pending>(*this, ex, now), quiet_);
}

void HeapTrimmer::wait(std::shared_ptr<Pending> pending, std::chrono::nanoseconds after) {
  asio::steady_timer& timer = pending->timer;
  timer.expires_after(after);
  timer.async_wait([pending = std::move(pending)](std::error_code ec) mutable {
    if (!ec) pending->owner.fired(std::move(pending));
  });
}

void HeapTrimmer::fired(std::shared_ptr<Pending> pending) {
  int64_t now = nowNs();
  std::chrono::nanoseconds idle(now - last_.load(std::memory_order_relaxed));
  std::chrono::nanoseconds waited(now - pending->since);
  if (idle < quiet_ && waited < longest_) {
    wait(std::move(pending), std::min(quiet_ - idle, longest_ - waited));
    return;
  }
  // Disarmed first: a handshake that ends during the trim arms the next.
  pending.reset();
  trim_();
}

}  // namespace solvane
