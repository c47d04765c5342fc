#pragma once
// Hand-over: work one thread gives to another event loop, run there in the
// order it was given.
//
// A loop thread does not post each piece of work: what it hands another
// loop during a turn waits in its outbox for that loop and goes in one
// batch at the end of the turn. Each loop's inbox is a lock-free list of
// such batches; only a batch that finds the list empty posts a drain to
// the loop (one scheduler post, one wake-up), so a burst from many loops
// costs the target one wake. Any other thread (a password worker, a test)
// hands its work over at once, in a batch of its own.
//
// Order: everything one thread hands one loop runs there in the order it
// was handed, whatever kind it is (a line, a push, a close), so every
// cross-loop step that must follow a line goes through here too.
#include <asio.hpp>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "net/line.h"

namespace solvane {

struct Handover {
  void (*run)(void* target, const SharedLine& line);
  void* target;
  std::shared_ptr<const void> keep;  // holds what target points into until run
  SharedLine line;
};

// Runs item.run(item.target, item.line) on the loop of context: at once
// when the calling thread runs that loop, otherwise handed over.
void HandOver(asio::execution_context& loop, Handover item);

// HandOver for many items that share one owner (a fan-out's member
// snapshot): keep is held once per batch instead of once per item, and
// item.keep is not needed.
void HandOverKept(asio::execution_context& loop, Handover item, const std::shared_ptr<const void>& keep);

// Runs work on executor (a loop's executor or a strand on it) after
// everything the calling thread handed that loop before; from the loop
// itself it is simply posted.
void HandOver(const asio::any_io_executor& executor, std::function<void()> work);

// Hands over at once what the calling thread handed other loops so far in
// its turn: before a change that other loops read directly (a client's
// disconnected flag) and that must not overtake those lines.
void HandOverNow();

namespace handover {

class Pool;

struct Batch {
  Batch* next = nullptr;
  std::shared_ptr<Pool> home;  // where the drained batch goes back; none: deleted
  std::vector<Handover> items;
};

// A loop thread's spare batches: the loops that drain them give them back,
// so their storage is reused on the thread that fills them instead of being
// freed on another thread's heap.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  ~Pool();
  Batch* Get();
  // From any thread.
  static void Return(Batch* batch);

 private:
  std::atomic<Batch*> returned_{nullptr};
  std::vector<Batch*> spare_;
};

// The batches handed to one loop, not yet drained.
class Inbox : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit Inbox(asio::execution_context& context);
  ~Inbox() override;
  static Inbox& Of(asio::execution_context& context) { return asio::use_service<Inbox>(context); }
  // From any thread.
  void Put(Batch* batch);

 private:
  void shutdown() override;
  void drain();

  asio::io_context& io_;
  std::atomic<Batch*> head_{nullptr};
};

// The calling loop thread's outbox: set up while it runs its loop, and
// dropped with what it still holds when it stops.
void OpenOutbox();
void CloseOutbox();
// Hands each loop what the calling thread's turn gave it (at the end of
// the turn).
void FlushOutbox();

}  // namespace handover
}  // namespace solvane
