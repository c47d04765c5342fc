#pragma once
// OutputQueue: the output side of one connection. Lines are queued whole and
// written in order; each turn of the connection's event loop writes all of
// them in one gathered system call. The owner (a client, a server link)
// supplies the socket operations, its loop's executor, the byte cap, the
// write time-out and what a failure does, through the Sink interface; the
// queue holds no reference to its owner's type.
//
// Threads: the queue belongs to the loop whose executor is the writer. On
// that loop's thread every call works on the queue directly, without a
// lock; from any other thread Push, StopAccepting and Close are handed
// over to the loop (net/handover.h: from another loop, in one batch per
// loop at the end of that loop's turn). WriteDone runs on the loop.
#include <sys/uio.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "net/line.h"

namespace solvane {

class OutputQueue {
 public:
  using SteadyClock = std::chrono::steady_clock;

  // What the owner supplies, as an interface (a connection implements it:
  // no per-queue function objects).
  class Sink {
   public:
    // Keeps the owner, and with it this queue, alive for posted work, timer
    // waits and asynchronous writes.
    virtual std::shared_ptr<void> KeepAlive() = 0;
    // The executor of the owner's event loop (or a strand on it): where
    // every write starts and finishes.
    virtual asio::any_io_executor Writer() = 0;
    // A non-blocking gathered write: the bytes written, or minus errno.
    // Called only for a queue made with direct writes.
    virtual long TryWrite(const iovec* iov, int count) = 0;
    // Starts writing all of the buffers; the owner calls WriteDone on the
    // loop when it is done.
    virtual void StartWrite(const std::vector<asio::const_buffer>& buffers) = 0;
    // The first failure only (overflow, write error, time-out): the error
    // text and the first line not written, without its CR LF. Output stops
    // for good.
    virtual void OnFailure(std::string_view error, std::string_view line) = 0;

   protected:
    ~Sink() = default;
  };

  // The same as function objects, fixed for the queue's life.
  struct Owner {
    std::function<std::shared_ptr<void>()> keepAlive;
    asio::any_io_executor writer;
    // Most bytes queued and not yet written; one more is a failure.
    size_t cap = 0;
    // Longest time one asynchronous write may take.
    std::chrono::nanoseconds writeTimeout{};
    // Empty when the transport cannot write directly (TLS): every write is
    // then asynchronous.
    std::function<long(const iovec* iov, int count)> tryWrite;
    std::function<void(const std::vector<asio::const_buffer>& buffers)> startWrite;
    std::function<void(std::string_view error, std::string_view line)> onFailure;
  };

  enum class Pushed {
    Queued,   // queued, or handed to the queue's loop
    Dropped,  // no longer accepting (stopped, failed, closing)
    Closed,   // the owner closed the connection
  };

  // sink must outlive the queue; loop is the context Writer() runs on.
  // directWrites: the sink's TryWrite may be used (else every write is
  // asynchronous).
  OutputQueue(Sink& sink, asio::execution_context& loop, size_t cap, std::chrono::nanoseconds writeTimeout,
              bool directWrites);
  explicit OutputQueue(Owner owner);
  ~OutputQueue();
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  // Queues one line (CR LF included) and sees that it is written.
  // The output path MUST:
  // - keep order: lines reach the socket whole and in the order they
  //   reached the queue on its loop (from one thread: the order of its
  //   Push, StopAccepting and Close calls, as hand-overs keep it);
  // - never block the caller and never write under the caller's locks: a
  //   Push only appends; the write happens at the end of the loop's turn
  //   (one non-blocking gathered call, the rest asynchronously);
  // - have one writer per connection: its loop, with at most one
  //   asynchronous write in flight;
  // - let the writer own the bytes it writes: an asynchronous write's lines
  //   are moved out of the queue for its duration, so an overflow or a
  //   close can never free bytes under it;
  // - enforce the cap on queued-and-unwritten bytes and the write time-out;
  // - report a failure once, through onFailure, and write nothing after it.
  Pushed Push(const SharedLine& line);

  // Bytes queued or being written, not yet written (read from any thread;
  // a snapshot).
  size_t QueuedBytes() const { return unwrittenSnapshot_.load(std::memory_order_relaxed); }

  // From now on Push drops lines; those already queued are still written.
  void StopAccepting();
  // Stops accepting, and runs close on the loop once everything queued is
  // written, the output failed, or the deadline passed. Afterwards Push
  // answers Closed.
  void Close(SteadyClock::time_point deadline, std::function<void()> close);
  // The owner's completion of startWrite. On the loop.
  void WriteDone(const std::error_code& ec, size_t bytes);

 private:
  bool onLoop() const;
  template <typename F>
  void postToLoop(F&& work);
  Pushed pushOnLoop(const SharedLine& line);
  static void pushHandedOver(void* queue, const SharedLine& line);
  void schedule();
  static void runFlush(void* queue);
  // The writer's step, on the loop: direct writes while the socket takes
  // them, then one asynchronous write of the rest.
  void flush();
  void startAsyncWrite();
  // Drops the written bytes from the front of pending_.
  void consume(size_t written);
  // Marks the output failed and drops what is queued; returns whether this
  // was the first failure (the caller then reports it).
  bool fail();
  void report(std::string_view error, std::string_view line);
  void setUnwritten(size_t n);
  void armTimer();
  void onTimer();
  void runClose();

  struct OwnerSink;
  // State of asynchronous writes and of the close, made when a write first
  // has to wait or the close begins: an idle connection holds none of it.
  struct Waiting {
    explicit Waiting(const asio::any_io_executor& writer) : timer(writer) {}
    std::vector<SharedLine> batch;  // the asynchronous write's lines
    std::vector<asio::const_buffer> buffers;  // and their buffers
    SteadyClock::time_point writeStarted{};
    SteadyClock::time_point closeDeadline{};
    std::function<void()> close;
    asio::steady_timer timer;
    bool timerArmed = false;
    SteadyClock::time_point timerAt{};
  };
  Waiting& waiting();
  // Hands an emptied pending_ to the thread's spare, or takes the spare.
  void releasePending();
  void reservePending();

  Sink* sink_;
  std::unique_ptr<OwnerSink> ownedSink_;  // for an Owner of functions
  asio::execution_context* const loop_;
  const size_t cap_;
  const std::chrono::nanoseconds writeTimeout_;
  const bool direct_;

  // All on the loop.
  bool scheduled_ = false;     // a flush waits for the end of the turn
  bool asyncWriting_ = false;  // an asynchronous write owns the batch
  bool accepting_ = true;
  bool failed_ = false;
  bool closing_ = false;
  bool closed_ = false;
  std::vector<SharedLine> pending_;
  size_t headOffset_ = 0;  // bytes of pending_.front() already written
  size_t unwritten_ = 0;   // bytes queued or being written, not yet written
  std::atomic<size_t> unwrittenSnapshot_{0};
  uint64_t timerGeneration_ = 0;
  std::unique_ptr<Waiting> waiting_;
};

// A direct write for a plain socket: one non-blocking sendmsg on fd. Only
// the queue's loop calls it, and never after the queue ran the close, so fd
// stays valid for every call.
long SocketWrite(int fd, const iovec* iov, int count);
// The same as an Owner::tryWrite.
std::function<long(const iovec* iov, int count)> SocketTryWrite(int fd);

}  // namespace solvane
