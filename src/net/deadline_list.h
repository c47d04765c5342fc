#pragma once
// DeadlineList: the deadlines of every connection on one event loop, kept
// in one heap behind one timer. A connection embeds a Deadline instead of
// owning a timer of its own, so an idle connection holds no timer object
// and no pending wait.
//
// Threads: the list and every Deadline in it belong to the loop's thread.
#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace solvane {

class DeadlineList;

// One armed or idle deadline, embedded in its owner.
class Deadline {
 public:
  using SteadyClock = std::chrono::steady_clock;
  // Runs on the loop when the deadline passes, with the owner Arm was given.
  using Fire = void (*)(void* owner);

  explicit Deadline(Fire fire) : fire_(fire) {}
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  bool Armed() const { return index_ != kIdle; }
  SteadyClock::time_point At() const { return at_; }

 private:
  friend class DeadlineList;
  static constexpr uint32_t kIdle = UINT32_MAX;

  SteadyClock::time_point at_{};
  uint32_t index_ = kIdle;  // place in the list's heap
  const Fire fire_;
  // The owner, held while armed: it cannot go away with its entry listed.
  std::shared_ptr<void> owner_;
};

class DeadlineList : public asio::execution_context::service {
 public:
  using SteadyClock = Deadline::SteadyClock;
  static inline asio::execution_context::id id;

  explicit DeadlineList(asio::execution_context& context);

  // The list of the loop that runs context.
  static DeadlineList& Of(asio::io_context& context) { return asio::use_service<DeadlineList>(context); }

  // Arms (or moves) d to fire at `at`; owner is kept until it fires or is
  // cancelled and is what fire receives.
  void Arm(Deadline& d, SteadyClock::time_point at, std::shared_ptr<void> owner);
  void Cancel(Deadline& d);

  size_t Size() const { return heap_.size(); }

 private:
  void shutdown() override;
  void siftUp(uint32_t i);
  void siftDown(uint32_t i);
  void place(uint32_t i, Deadline* d);
  void remove(Deadline& d);
  void schedule();
  void onTimer();

  std::vector<Deadline*> heap_;  // earliest first
  asio::steady_timer timer_;
  // The timer's expiry while a wait is pending on it.
  SteadyClock::time_point timerAt_ = SteadyClock::time_point::max();
  bool waiting_ = false;
};

}  // namespace solvane
