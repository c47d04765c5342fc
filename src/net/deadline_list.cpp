#include "net/deadline_list.h"

namespace solvane {

DeadlineList::DeadlineList(asio::execution_context& context)
    : asio::execution_context::service(context), timer_(static_cast<asio::io_context&>(context)) {}

void DeadlineList::shutdown() {
  std::vector<Deadline*> heap;
  heap.swap(heap_);
  for (Deadline* d : heap) {
    d->index_ = Deadline::kIdle;
    d->owner_.reset();
  }
}

void DeadlineList::place(uint32_t i, Deadline* d) {
  heap_[i] = d;
  d->index_ = i;
}

void DeadlineList::siftUp(uint32_t i) {
  Deadline* d = heap_[i];
  while (i > 0) {
    uint32_t parent = (i - 1) / 2;
    if (heap_[parent]->at_ <= d->at_) break;
    place(i, heap_[parent]);
    i = parent;
  }
  place(i, d);
}

void DeadlineList::siftDown(uint32_t i) {
  Deadline* d = heap_[i];
  auto n = static_cast<uint32_t>(heap_.size());
  for (;;) {
    uint32_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && heap_[child + 1]->at_ < heap_[child]->at_) ++child;
    if (d->at_ <= heap_[child]->at_) break;
    place(i, heap_[child]);
    i = child;
  }
  place(i, d);
}

void DeadlineList::Arm(Deadline& d, SteadyClock::time_point at, std::shared_ptr<void> owner) {
  d.owner_ = std::move(owner);
  if (d.Armed()) {
    bool earlier = at < d.at_;
    d.at_ = at;
    if (earlier)
      siftUp(d.index_);
    else
      siftDown(d.index_);
  } else {
    d.at_ = at;
    heap_.push_back(&d);
    siftUp(static_cast<uint32_t>(heap_.size() - 1));
  }
  schedule();
}

void DeadlineList::remove(Deadline& d) {
  uint32_t i = d.index_;
  d.index_ = Deadline::kIdle;
  Deadline* last = heap_.back();
  heap_.pop_back();
  if (last == &d) return;
  place(i, last);
  siftDown(i);
  siftUp(last->index_);
}

void DeadlineList::Cancel(Deadline& d) {
  if (!d.Armed()) return;
  remove(d);
  // Dropped last: the owner may be the caller's only hold on itself.
  auto owner = std::move(d.owner_);
}

// The timer waits for the earliest deadline; one that moved later is found
// when it fires early, so moving a deadline later costs no re-arm.
void DeadlineList::schedule() {
  if (heap_.empty()) return;
  auto at = heap_.front()->at_;
  if (waiting_ && timerAt_ <= at) return;
  timerAt_ = at;
  waiting_ = true;
  timer_.expires_at(at);  // cancels a pending wait, whose handler then sees the new expiry
  timer_.async_wait([this, at](const std::error_code& ec) {
    if (ec || timerAt_ != at) return;
    waiting_ = false;
    onTimer();
  });
}

void DeadlineList::onTimer() {
  auto now = SteadyClock::now();
  while (!heap_.empty() && heap_.front()->at_ <= now) {
    Deadline& d = *heap_.front();
    remove(d);
    auto owner = std::move(d.owner_);
    d.fire_(owner.get());
  }
  schedule();
}

}  // namespace solvane
