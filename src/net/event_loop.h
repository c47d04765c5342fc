#pragma once
// EventLoop: one io_context run by one thread. A connection belongs to one
// loop for its whole life; everything about its socket and its output runs
// on that loop's thread, so none of it needs a lock.
#include <asio.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace solvane {

class EventLoop {
 public:
  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  ~EventLoop();

  asio::io_context& Context() { return io_; }
  asio::io_context::executor_type Executor() { return io_.get_executor(); }

  // Starts the thread; it runs the loop until Stop.
  void Start();
  void Stop();
  void Join();

  // True when the calling thread runs the loop of this context.
  static bool OnLoopOf(const asio::execution_context& context) { return current_ == &context; }

  // Calls run(arg) at the end of the calling loop's current turn: after
  // the handlers that are ready now, in order, in up to kHandlersPerTurn
  // handlers of at least kRunsPerHandler calls, with the handlers ready
  // meanwhile (input) in between; what is deferred while a turn's calls
  // run belongs to the next turn. keep holds what arg points to until
  // then. On a loop thread only.
  static void AtEndOfTurn(std::shared_ptr<void> keep, void (*run)(void*), void* arg);
  // Sees that the calling loop's turn has an end: there, what the turn
  // handed other loops goes out (net/handover.h) before anything deferred,
  // so a reply the turn writes never overtakes the lines it sent elsewhere.
  static void EnsureEndOfTurn();

  // Marks the calling thread as the one running context's loop (for tests
  // that run an io_context themselves).
  class Running {
   public:
    explicit Running(asio::io_context& context);
    ~Running();

   private:
    asio::io_context* previous_;
  };

 private:
  struct Deferred {
    std::shared_ptr<void> keep;
    void (*run)(void*);
    void* arg;
  };
  static void endTurn();
  // How a turn's deferred calls are split into handlers; the rest of a
  // turn waits behind the handlers (input) ready by then.
  static constexpr size_t kRunsPerHandler = 32;
  static constexpr size_t kHandlersPerTurn = 8;

  // One thread runs it: the scheduler's own locking is still needed for
  // posts from other threads.
  asio::io_context io_{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;

  static thread_local asio::io_context* current_;
  static thread_local std::vector<Deferred> deferred_;
  static thread_local bool endPosted_;
  static thread_local std::vector<Deferred> running_;  // the turn being run, from next_
  static thread_local size_t next_;
  static thread_local size_t perHandler_;  // calls per handler in this turn
};

}  // namespace solvane
