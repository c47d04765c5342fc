#include "net/event_loop.h"

#include <algorithm>

#include "net/handover.h"

namespace solvane {

thread_local asio::io_context* EventLoop::current_ = nullptr;
thread_local std::vector<EventLoop::Deferred> EventLoop::deferred_;
thread_local bool EventLoop::endPosted_ = false;
thread_local std::vector<EventLoop::Deferred> EventLoop::running_;
thread_local size_t EventLoop::next_ = 0;
thread_local size_t EventLoop::perHandler_ = EventLoop::kRunsPerHandler;

EventLoop::~EventLoop() {
  Stop();
  Join();
}

void EventLoop::Start() {
  // A timer brings up the loop's reactor (its epoll, wake-up and timer
  // descriptors) now, not at its first connection: a loop never fails for
  // want of a descriptor in the middle of an accept.
  asio::steady_timer reactor(io_);
  work_.emplace(io_.get_executor());
  thread_ = std::thread([this] {
    Running running(io_);
    io_.run();
  });
}

void EventLoop::Stop() {
  work_.reset();
  io_.stop();
}

void EventLoop::Join() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

EventLoop::Running::Running(asio::io_context& context) : previous_(current_) {
  current_ = &context;
  handover::OpenOutbox();
}

// The thread no longer runs that loop: an end of turn it posted there will
// not run, so nothing may wait for it.
EventLoop::Running::~Running() {
  current_ = previous_;
  deferred_.clear();
  running_.clear();
  next_ = 0;
  endPosted_ = false;
  handover::CloseOutbox();
  if (previous_) handover::OpenOutbox();
}

void EventLoop::AtEndOfTurn(std::shared_ptr<void> keep, void (*run)(void*), void* arg) {
  deferred_.push_back({std::move(keep), run, arg});
  EnsureEndOfTurn();
}

void EventLoop::EnsureEndOfTurn() {
  if (endPosted_) return;
  // Posted behind every handler that is ready now.
  endPosted_ = true;
  asio::post(*current_, endTurn);
}

void EventLoop::endTurn() {
  endPosted_ = false;
  handover::FlushOutbox();
  // Work deferred while this runs belongs to the next turn.
  if (next_ == running_.size()) {
    running_.clear();
    next_ = 0;
    running_.swap(deferred_);
    // At least kRunsPerHandler a handler, and a turn in a bounded number of
    // them: input read between them cannot put off its last calls for long.
    perHandler_ = std::max(kRunsPerHandler, (running_.size() + kHandlersPerTurn - 1) / kHandlersPerTurn);
  }
  // A few at a time, the rest behind the handlers ready by then: a line
  // read meanwhile joins the queues not flushed yet, and goes out in the
  // same write, instead of waiting for the whole fan-out before it.
  const size_t stop = std::min(running_.size(), next_ + perHandler_);
  while (next_ < stop) {
    Deferred& d = running_[next_++];
    d.run(d.arg);
    d.keep.reset();
  }
  if (next_ < running_.size() || !deferred_.empty()) EnsureEndOfTurn();
}

}  // namespace solvane
