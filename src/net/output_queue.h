#pragma once
// OutputQueue: the output side of one connection. Lines are queued whole and
// written in order, one writer at a time, each write gathering every queued
// line into one system call. The owner (a client, later a server link)
// supplies the socket operations, the executors, the byte cap, the write
// time-out and what a failure does; the queue holds no reference to its
// owner's type, so it can be re-hosted on another event loop.
//
// Threads: Push may be called from any thread, also while holding a
// registry or channel lock (with Write::Later). Close and WriteDone run on
// the writer executor. The queue's lock is a leaf: nothing else is locked
// while it is held, and no callback runs under it.
#include <sys/uio.h>

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include "net/line.h"

namespace solvane {

class OutputQueue {
 public:
  using SteadyClock = std::chrono::steady_clock;

  // What the owner supplies; fixed for the queue's life.
  struct Owner {
    // Keeps the owner, and with it this queue, alive for posted work, timer
    // waits and batched writes.
    std::function<std::shared_ptr<void>()> keepAlive;
    // Where asynchronous writes start and finish: serialised with the
    // owner's own use of the socket.
    asio::any_io_executor writer;
    // Where the shares of a large fan-out are written.
    asio::io_context* pool = nullptr;
    // Most bytes queued and not yet written; one more is a failure.
    size_t cap = 0;
    // Longest time one asynchronous write may take.
    std::chrono::nanoseconds writeTimeout{};
    // A non-blocking gathered write from the calling thread: the bytes
    // written, or minus errno. Empty when the transport cannot (TLS): every
    // write is then asynchronous.
    std::function<long(const iovec* iov, int count)> tryWrite;
    // Starts writing all of the buffers; the owner calls WriteDone on the
    // writer executor when it is done.
    std::function<void(const std::vector<asio::const_buffer>& buffers)> startWrite;
    // The first failure only (overflow, write error, time-out), called
    // without the queue's lock: the error text and the first line not
    // written, without its CR LF. Output stops for good.
    std::function<void(std::string_view error, std::string_view line)> onFailure;
  };

  enum class Write {
    Now,    // the calling thread may write to the socket
    Later,  // the caller holds a lock: only the writer executor writes
  };
  enum class Pushed {
    Queued,
    Dropped,  // no longer accepting (stopped, failed, closing)
    Closed,   // the owner closed the connection
  };

  explicit OutputQueue(Owner owner);
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  // Queues one line (CR LF included) and sees that it is written.
  // The output path MUST:
  // - keep order: lines reach the socket whole and in the order their
  //   Push calls took the queue's lock;
  // - never block the caller: a write from the caller's thread is one
  //   non-blocking system call, anything left goes to the writer executor;
  // - have one writer at a time per connection (the thread that finds the
  //   queue idle becomes it, until it leaves the queue idle or hands over);
  // - let the writer own the bytes it writes: the batch is swapped out
  //   under the lock, written outside it, and only its unwritten tail is put
  //   back, in front of lines queued meanwhile, so an overflow or a close
  //   can never free bytes under a running write;
  // - enforce the cap on queued-and-unwritten bytes and the write time-out;
  // - report a failure once, through onFailure, and write nothing after it.
  Pushed Push(const SharedLine& line, Write write = Write::Now);

  // Bytes queued or being written, not yet written.
  size_t QueuedBytes() const;

  // From now on Push drops lines; those already queued are still written.
  void StopAccepting();
  // Stops accepting, and runs close on the writer executor once everything
  // queued is written, the output failed, or the deadline passed (at once
  // when idle); never while a write from another thread is on the socket.
  // Afterwards Push answers Closed. On the writer executor.
  void Close(SteadyClock::time_point deadline, std::function<void()> close);
  // The owner's completion of startWrite. On the writer executor.
  void WriteDone(const std::error_code& ec, size_t bytes);

  // While alive, lines this thread pushes to the queue are left to the
  // writer executor, which writes them together after the current handler
  // (the owner's own replies to one command go out in one write).
  class Gathering {
   public:
    explicit Gathering(const OutputQueue& queue);
    ~Gathering();
    Gathering(const Gathering&) = delete;
    Gathering& operator=(const Gathering&) = delete;

   private:
    const OutputQueue* previous_;
  };

  // While alive on a thread (for a fan-out to more than kMinRecipients),
  // idle queues that this thread pushes to are collected instead of each
  // written at once; at the end a few workers on the pool write them out in
  // shares of kShare, so a large fan-out costs a few wake-ups.
  class Batch {
   public:
    explicit Batch(size_t recipients);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    static constexpr size_t kMinRecipients = 16;
    static constexpr size_t kShare = 32;

    struct Entry {
      std::shared_ptr<void> keepAlive;
      OutputQueue* queue;
    };

   private:
    std::vector<Entry> queued_;
    std::vector<Entry>* previous_;
  };

 private:
  // The writer's steps; the caller is the writer.
  void writeNow(std::unique_lock<std::mutex>& lock);
  // direct: try one non-blocking write before an asynchronous one.
  void flush(bool direct);
  void postFlush(bool direct);
  // Puts back what the write of batch_ (from offset) left unwritten.
  void putBackLocked(size_t offset, size_t written);
  // Marks the output failed and drops what is queued; returns whether this
  // was the first failure (the caller then reports it, unlocked).
  bool failLocked();
  void report(std::string_view error, std::string_view line);
  void armTimer();
  void onTimer();
  void runClose();
  static void writeShare(const Batch::Entry* first, const Batch::Entry* last);

  const Owner owner_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::vector<SharedLine> pending_;
  size_t headOffset_ = 0;  // bytes of pending_.front() already written
  size_t unwritten_ = 0;   // bytes queued or being written, not yet written
  bool writing_ = false;   // a writer owns the output
  bool directWriting_ = false;  // that writer is in tryWrite on another thread
  bool accepting_ = true;
  bool failed_ = false;
  bool closing_ = false;
  bool closed_ = false;
  bool asyncWriting_ = false;
  SteadyClock::time_point writeStarted_{};
  SteadyClock::time_point closeDeadline_{};
  std::function<void()> close_;

  // The current writer's: the batch it writes, and its buffers.
  std::vector<SharedLine> batch_;
  std::vector<asio::const_buffer> buffers_;

  // Writer executor only; made when a write first has to wait.
  std::unique_ptr<asio::steady_timer> timer_;
  bool timerArmed_ = false;
  SteadyClock::time_point timerAt_{};
  uint64_t timerGeneration_ = 0;

  static thread_local const OutputQueue* gathering_;
  static thread_local std::vector<Batch::Entry>* activeBatch_;
};

// Owner::tryWrite for a plain socket: one non-blocking sendmsg on fd. The
// queue runs no direct write once it has begun closing, so fd stays valid
// for every call.
std::function<long(const iovec* iov, int count)> SocketTryWrite(int fd);

}  // namespace solvane
