#include "net/handover.h"

#include "net/event_loop.h"
#include "util/log.h"

namespace solvane {
namespace handover {
namespace {

// What a spare batch keeps: a burst's storage is not held for good.
constexpr size_t kKeptItems = 64;
constexpr size_t kKeptBatches = 8;

// What one loop thread handed other loops in its current turn, by loop.
// The loops a thread hands work to are the other loops of its server,
// which live as long as it runs, so their inboxes are looked up once.
struct Outbox {
  struct Entry {
    asio::execution_context* loop;
    Inbox* inbox;
    Batch* batch;  // null: nothing for that loop this turn
    const void* kept;  // the owner the batch holds last (HandOverKept)
  };
  std::vector<Entry> entries;
  size_t last = 0;  // the entry used last: a fan-out's recipients come in runs
  std::shared_ptr<Pool> pool = std::make_shared<Pool>();

  ~Outbox() {
    for (auto& e : entries)
      if (e.batch) Pool::Return(e.batch);
  }
  Entry& entryFor(asio::execution_context& loop) {
    if (last < entries.size() && entries[last].loop == &loop) return entries[last];
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].loop == &loop) return entries[last = i];
    entries.push_back({&loop, &Inbox::Of(loop), nullptr, nullptr});
    last = entries.size() - 1;
    return entries.back();
  }
};

thread_local std::unique_ptr<Outbox> outbox;

}  // namespace

void FlushOutbox() {
  if (!outbox) return;
  for (auto& e : outbox->entries)
    if (e.batch) e.inbox->Put(std::exchange(e.batch, nullptr));
}

void OpenOutbox() { outbox = std::make_unique<Outbox>(); }
void CloseOutbox() { outbox.reset(); }

Pool::~Pool() {
  for (Batch* b : spare_) delete b;
  for (Batch* b = returned_.exchange(nullptr, std::memory_order_acquire); b;) delete std::exchange(b, b->next);
}

Batch* Pool::Get() {
  if (spare_.empty())
    for (Batch* b = returned_.exchange(nullptr, std::memory_order_acquire); b;) {
      Batch* next = b->next;
      if (spare_.size() < kKeptBatches)
        spare_.push_back(b);
      else
        delete b;
      b = next;
    }
  Batch* batch;
  if (spare_.empty()) {
    batch = new Batch;
  } else {
    batch = spare_.back();
    spare_.pop_back();
  }
  batch->home = shared_from_this();
  return batch;
}

void Pool::Return(Batch* batch) {
  batch->items.clear();
  if (batch->items.capacity() > kKeptItems) std::vector<Handover>().swap(batch->items);
  std::shared_ptr<Pool> home = std::move(batch->home);
  if (!home) {
    delete batch;
    return;
  }
  batch->next = home->returned_.load(std::memory_order_relaxed);
  while (!home->returned_.compare_exchange_weak(batch->next, batch, std::memory_order_release,
                                                std::memory_order_relaxed)) {
  }
}

// Every loop is an io_context (net/event_loop.h).
Inbox::Inbox(asio::execution_context& context)
    : asio::execution_context::service(context), io_(static_cast<asio::io_context&>(context)) {}

Inbox::~Inbox() { shutdown(); }

// The loop's context is going away: what was handed to it is dropped.
void Inbox::shutdown() {
  for (Batch* b = head_.exchange(nullptr, std::memory_order_acquire); b;) Pool::Return(std::exchange(b, b->next));
}

// Only the batch that finds the inbox empty wakes the loop; the drain takes
// every batch there at once.
void Inbox::Put(Batch* batch) {
  // Once in the list the batch is the drain's: only the local copy is read.
  Batch* before = head_.load(std::memory_order_relaxed);
  do {
    batch->next = before;
  } while (!head_.compare_exchange_weak(before, batch, std::memory_order_release, std::memory_order_relaxed));
  if (!before) asio::post(io_, [this] { drain(); });
}

void Inbox::drain() {
  // The list is newest first; run it oldest first.
  Batch* ordered = nullptr;
  for (Batch* b = head_.exchange(nullptr, std::memory_order_acquire); b;) {
    Batch* next = b->next;
    b->next = ordered;
    ordered = b;
    b = next;
  }
  while (ordered) {
    Batch* b = std::exchange(ordered, ordered->next);
    for (auto& item : b->items) {
      try {
        item.run(item.target, item.line);
      } catch (const std::exception& e) {
        Logf("Panic in work handed over to a loop: %v", Error{e.what()});
      }
    }
    Pool::Return(b);
  }
}

}  // namespace handover

void HandOverNow() { handover::FlushOutbox(); }

void HandOver(asio::execution_context& loop, Handover item) {
  if (EventLoop::OnLoopOf(loop)) {
    item.run(item.target, item.line);
    return;
  }
  auto& box = handover::outbox;
  if (!box) {
    auto* batch = new handover::Batch;
    batch->items.push_back(std::move(item));
    handover::Inbox::Of(loop).Put(batch);
    return;
  }
  auto& entry = box->entryFor(loop);
  if (!entry.batch) {
    entry.batch = box->pool->Get();
    entry.kept = nullptr;
    EventLoop::EnsureEndOfTurn();
  }
  entry.batch->items.push_back(std::move(item));
}

// While the batch holds the owner it cannot be freed, so its address names
// it until the batch goes.
void HandOverKept(asio::execution_context& loop, Handover item, const std::shared_ptr<const void>& keep) {
  auto& box = handover::outbox;
  if (!box || EventLoop::OnLoopOf(loop)) {
    item.keep = keep;
    HandOver(loop, std::move(item));
    return;
  }
  auto& entry = box->entryFor(loop);
  if (!entry.batch || entry.kept != keep.get()) {
    HandOver(loop, {[](void*, const SharedLine&) {}, nullptr, keep, nullptr});
    entry.kept = keep.get();
  }
  entry.batch->items.push_back(std::move(item));
}

void HandOver(const asio::any_io_executor& executor, std::function<void()> work) {
  asio::execution_context& loop = asio::query(executor, asio::execution::context);
  if (EventLoop::OnLoopOf(loop)) {
    asio::post(executor, std::move(work));
    return;
  }
  struct Work {
    asio::any_io_executor executor;
    std::function<void()> work;
  };
  auto w = std::make_shared<Work>(Work{executor, std::move(work)});
  void* target = w.get();
  // Dispatched: on the loop's own executor it runs in its place among the
  // handed-over work.
  HandOver(loop, {[](void* t, const SharedLine&) {
                    auto* w = static_cast<Work*>(t);
                    asio::dispatch(w->executor, std::move(w->work));
                  },
                  target, std::move(w), nullptr});
}

}  // namespace solvane
