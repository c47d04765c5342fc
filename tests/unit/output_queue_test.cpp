// The output queue against a connection whose socket the test drives: who
// owns the bytes of a running write, where an unwritten tail goes, the
// write time-out, and a close that waits for a write on another thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "net/output_queue.h"

using namespace solvane;
using namespace std::chrono_literals;

namespace {

// Holds a writer inside its write until the test lets it go.
class Gate {
 public:
  void EnterAndWait() {
    std::unique_lock lock(mu_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
  }
  void WaitEntered() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return entered_; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false, released_ = false;
};

// The far end of a connection: every byte written to it, in order. Direct
// writes go through tryWrite (when set); asynchronous writes complete on
// the next poll of io unless held.
struct FakeConnection {
  explicit FakeConnection(size_t cap, std::chrono::nanoseconds timeout = 1s, bool direct = true) {
    OutputQueue::Owner owner;
    owner.keepAlive = [] { return std::shared_ptr<void>(); };
    owner.writer = io.get_executor();
    owner.pool = &io;
    owner.cap = cap;
    owner.writeTimeout = timeout;
    if (direct) owner.tryWrite = [this](const iovec* iov, int count) { return tryWrite(iov, count); };
    owner.startWrite = [this](const std::vector<asio::const_buffer>& buffers) {
      size_t n = 0;
      for (const auto& b : buffers) n += b.size();
      if (holdAsync) return;
      append(buffers);
      asio::post(io, [this, n] { queue->WriteDone({}, n); });
    };
    owner.onFailure = [this](std::string_view error, std::string_view line) {
      std::lock_guard lock(mu);
      failures.push_back(std::string(error) + " | " + std::string(line));
    };
    queue = std::make_unique<OutputQueue>(std::move(owner));
  }

  // Reads the bytes it is handed, as the kernel would: a freed buffer
  // under a running write shows up here (under AddressSanitizer).
  void append(const std::vector<asio::const_buffer>& buffers) {
    std::lock_guard lock(mu);
    for (const auto& b : buffers) wire.append(static_cast<const char*>(b.data()), b.size());
  }
  long tryWrite(const iovec* iov, int count) {
    if (gate) gate->EnterAndWait();
    std::vector<asio::const_buffer> taken;
    size_t left = directLimit;
    for (int i = 0; i < count && left > 0; ++i) {
      size_t n = std::min(left, iov[i].iov_len);
      taken.emplace_back(iov[i].iov_base, n);
      left -= n;
    }
    append(taken);
    return static_cast<long>(directLimit - left);
  }
  std::string Wire() {
    std::lock_guard lock(mu);
    return wire;
  }
  std::vector<std::string> Failures() {
    std::lock_guard lock(mu);
    return failures;
  }
  // Runs what is ready on the writer executor until nothing is.
  void Settle() {
    while (io.poll() > 0) {
    }
  }

  asio::io_context io;
  Gate* gate = nullptr;
  size_t directLimit = SIZE_MAX;  // bytes one direct write takes
  bool holdAsync = false;         // asynchronous writes never complete
  std::mutex mu;
  std::string wire;
  std::vector<std::string> failures;
  std::unique_ptr<OutputQueue> queue;
};

}  // namespace

TEST(OutputQueue, OverflowDuringADirectWriteLeavesTheWriterItsBytes) {
  FakeConnection c(64);
  Gate gate;
  c.gate = &gate;
  // A fan-out share: the line's only owner is the queue when the write runs.
  std::thread sender([&] {
    OutputQueue::Batch batch(OutputQueue::Batch::kMinRecipients + 1);
    c.queue->Push(MakeLine(std::string(40, 'a')));
  });
  gate.WaitEntered();
  EXPECT_EQ(c.queue->Push(MakeLine(std::string(30, 'b'))), OutputQueue::Pushed::Dropped);
  gate.Release();
  sender.join();
  c.Settle();
  EXPECT_EQ(c.Wire(), std::string(40, 'a') + "\r\n");
  EXPECT_EQ(c.Failures(), std::vector<std::string>{"send queue over 64 bytes | " + std::string(30, 'b')});
  // Output stops for good, without a second report.
  EXPECT_EQ(c.queue->Push(MakeLine("later")), OutputQueue::Pushed::Dropped);
  c.Settle();
  EXPECT_EQ(c.Wire(), std::string(40, 'a') + "\r\n");
  EXPECT_EQ(c.Failures().size(), 1u);
}

TEST(OutputQueue, UnwrittenTailGoesBackBeforeLinesQueuedDuringTheWrite) {
  FakeConnection c(1 << 20);
  Gate gate;
  c.gate = &gate;
  c.directLimit = 3;
  std::thread sender([&] { c.queue->Push(MakeLine("first")); });
  gate.WaitEntered();
  c.queue->Push(MakeLine("second"));
  c.queue->Push(MakeLine("third"));
  gate.Release();
  sender.join();
  EXPECT_EQ(c.Wire(), "fir");
  // The writer executor takes over the rest, oldest first.
  c.Settle();
  EXPECT_EQ(c.Wire(), "first\r\nsecond\r\nthird\r\n");
  EXPECT_TRUE(c.Failures().empty());
}

TEST(OutputQueue, StuckWriteFailsAtTheTimeOutOnce) {
  FakeConnection c(1 << 20, 20ms, false);
  c.holdAsync = true;
  auto start = std::chrono::steady_clock::now();
  c.queue->Push(MakeLine("stuck line"));
  c.queue->Push(MakeLine("behind it"));
  c.io.run();  // until the timer has fired: nothing else is left to run
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  EXPECT_EQ(c.Failures(), std::vector<std::string>{"i/o timeout | stuck line"});
  // The owner closes; a failed output closes at once, and the write the
  // close cuts off is not a second failure.
  bool closed = false;
  c.queue->Close(std::chrono::steady_clock::now() + 1s, [&] { closed = true; });
  EXPECT_TRUE(closed);
  c.queue->WriteDone(asio::error::operation_aborted, 0);
  c.Settle();
  EXPECT_EQ(c.Failures().size(), 1u);
  EXPECT_EQ(c.queue->Push(MakeLine("after")), OutputQueue::Pushed::Closed);
}

TEST(OutputQueue, CloseWaitsForTheWriteOnAnotherThread) {
  FakeConnection c(1 << 20);
  Gate gate;
  c.gate = &gate;
  std::thread sender([&] { c.queue->Push(MakeLine("bye")); });
  gate.WaitEntered();
  bool closed = false;
  c.queue->Close(std::chrono::steady_clock::now() + 1s, [&] { closed = true; });
  c.Settle();
  EXPECT_FALSE(closed);  // that thread is still on the socket
  EXPECT_EQ(c.queue->Push(MakeLine("too late")), OutputQueue::Pushed::Dropped);
  gate.Release();
  sender.join();
  c.Settle();
  EXPECT_TRUE(closed);
  EXPECT_EQ(c.Wire(), "bye\r\n");
  EXPECT_EQ(c.queue->Push(MakeLine("after")), OutputQueue::Pushed::Closed);
}
