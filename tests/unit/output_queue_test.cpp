// The output queue against a connection whose socket the test drives, with
// the test's thread as the connection's event loop: one gathered write per
// turn, who owns the bytes of a running write, where an unwritten tail
// goes, the write time-out, a close that waits for a running write, and
// pushes from other threads.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include "net/event_loop.h"
#include "net/output_queue.h"

using namespace solvane;
using namespace std::chrono_literals;

namespace {

// The far end of a connection: every byte written to it, in order. Direct
// writes go through tryWrite (when set); asynchronous writes complete on
// the next poll of io unless held (then CompleteHeld finishes them).
struct FakeConnection {
  explicit FakeConnection(size_t cap, std::chrono::nanoseconds timeout = 1s, bool direct = true) {
    OutputQueue::Owner owner;
    owner.keepAlive = [] { return std::shared_ptr<void>(); };
    owner.writer = io.get_executor();
    owner.cap = cap;
    owner.writeTimeout = timeout;
    if (direct) owner.tryWrite = [this](const iovec* iov, int count) { return tryWrite(iov, count); };
    owner.startWrite = [this](const std::vector<asio::const_buffer>& buffers) {
      size_t n = 0;
      for (const auto& b : buffers) n += b.size();
      ++asyncWrites;
      if (holdAsync) {
        held = buffers;
        return;
      }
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
    directCalls.push_back(count);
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
  // Runs what is ready on the loop until nothing is.
  void Settle() {
    io.restart();  // a poll that ran out of work stopped it
    while (io.poll() > 0) {
    }
  }
  // Lets a held asynchronous write finish, reading its bytes only now.
  void CompleteHeld() {
    size_t n = 0;
    for (const auto& b : held) n += b.size();
    append(held);
    held.clear();
    queue->WriteDone({}, n);
  }

  asio::io_context io;
  EventLoop::Running loop{io};  // this thread runs the connection's loop
  std::vector<int> directCalls;   // lines handed to each direct write
  int asyncWrites = 0;
  std::vector<asio::const_buffer> held;
  size_t directLimit = SIZE_MAX;  // bytes one direct write takes
  bool holdAsync = false;         // asynchronous writes never complete
  std::mutex mu;
  std::string wire;
  std::vector<std::string> failures;
  std::unique_ptr<OutputQueue> queue;
};

}  // namespace

TEST(OutputQueue, LinesOfOneTurnGoOutInOneWrite) {
  FakeConnection c(1 << 20);
  for (const char* text : {"one", "two", "three"}) EXPECT_EQ(c.queue->Push(MakeLine(text)), OutputQueue::Pushed::Queued);
  EXPECT_EQ(c.Wire(), "") << "a push only appends";
  c.Settle();
  EXPECT_EQ(c.Wire(), "one\r\ntwo\r\nthree\r\n");
  EXPECT_EQ(c.directCalls, std::vector<int>{3});
  // A later turn is a write of its own.
  c.queue->Push(MakeLine("four"));
  c.Settle();
  EXPECT_EQ(c.directCalls, (std::vector<int>{3, 1}));
  EXPECT_EQ(c.queue->QueuedBytes(), 0u);
}

TEST(OutputQueue, OverflowDuringAnAsynchronousWriteLeavesTheWriterItsBytes) {
  FakeConnection c(64, 1s, false);
  c.holdAsync = true;
  // The line's only owner is the queue while the write runs.
  c.queue->Push(MakeLine(std::string(40, 'a')));
  c.Settle();
  ASSERT_EQ(c.asyncWrites, 1);
  EXPECT_EQ(c.queue->Push(MakeLine(std::string(30, 'b'))), OutputQueue::Pushed::Dropped);
  EXPECT_EQ(c.Failures(), std::vector<std::string>{"send queue over 64 bytes | " + std::string(30, 'b')});
  c.CompleteHeld();  // reads the bytes: freed ones show up under AddressSanitizer
  c.Settle();
  EXPECT_EQ(c.Wire(), std::string(40, 'a') + "\r\n");
  // Output stops for good, without a second report.
  EXPECT_EQ(c.queue->Push(MakeLine("later")), OutputQueue::Pushed::Dropped);
  c.Settle();
  EXPECT_EQ(c.Wire(), std::string(40, 'a') + "\r\n");
  EXPECT_EQ(c.Failures().size(), 1u);
}

TEST(OutputQueue, UnwrittenTailIsWrittenBeforeLinesQueuedDuringTheWrite) {
  FakeConnection c(1 << 20);
  c.directLimit = 3;
  c.holdAsync = true;
  c.queue->Push(MakeLine("first"));
  c.Settle();
  EXPECT_EQ(c.Wire(), "fir");
  ASSERT_EQ(c.asyncWrites, 1) << "the socket was full: the rest waits for it";
  c.queue->Push(MakeLine("second"));
  c.queue->Push(MakeLine("third"));
  c.Settle();
  EXPECT_EQ(c.asyncWrites, 1) << "one write at a time";
  c.holdAsync = false;
  c.directLimit = SIZE_MAX;
  c.CompleteHeld();
  c.Settle();
  EXPECT_EQ(c.Wire(), "first\r\nsecond\r\nthird\r\n");
  EXPECT_TRUE(c.Failures().empty());
  EXPECT_EQ(c.queue->QueuedBytes(), 0u);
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
  c.io.restart();
  c.queue->Close(std::chrono::steady_clock::now() + 1s, [&] { closed = true; });
  EXPECT_TRUE(closed);
  c.queue->WriteDone(asio::error::operation_aborted, 0);
  c.Settle();
  EXPECT_EQ(c.Failures().size(), 1u);
  EXPECT_EQ(c.queue->Push(MakeLine("after")), OutputQueue::Pushed::Closed);
}

TEST(OutputQueue, CloseWritesWhatIsQueuedAndWaitsForTheRunningWrite) {
  FakeConnection c(1 << 20);
  c.directLimit = 2;
  c.holdAsync = true;
  c.queue->Push(MakeLine("bye"));
  bool closed = false;
  c.queue->Close(std::chrono::steady_clock::now() + 1s, [&] { closed = true; });
  c.Settle();
  EXPECT_EQ(c.Wire(), "by") << "the close wrote what was queued";
  EXPECT_FALSE(closed) << "the rest is still being written";
  EXPECT_EQ(c.queue->Push(MakeLine("too late")), OutputQueue::Pushed::Dropped);
  c.CompleteHeld();
  c.Settle();
  EXPECT_TRUE(closed);
  EXPECT_EQ(c.Wire(), "bye\r\n");
  EXPECT_EQ(c.queue->Push(MakeLine("after")), OutputQueue::Pushed::Closed);
}

// Other threads' pushes reach the queue through its loop, in each thread's
// order, and what a thread pushed before it closed is written before the
// close.
TEST(OutputQueue, PushesFromOtherThreadsKeepTheirOrder) {
  FakeConnection c(1 << 20);
  constexpr int kThreads = 3, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int n = 0; n < kEach; ++n) c.queue->Push(MakeLine(std::to_string(t) + ":" + std::to_string(n)));
    });
  for (auto& t : threads) t.join();
  bool closed = false;
  std::thread closer([&] { c.queue->Close(std::chrono::steady_clock::now() + 5s, [&] { closed = true; }); });
  closer.join();
  c.Settle();
  EXPECT_TRUE(closed);
  std::vector<int> next(kThreads, 0);
  std::string wire = c.Wire();
  size_t lines = 0;
  for (size_t pos = 0; pos < wire.size();) {
    size_t end = wire.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    std::string line = wire.substr(pos, end - pos);
    size_t colon = line.find(':');
    int t = std::stoi(line.substr(0, colon));
    EXPECT_EQ(std::stoi(line.substr(colon + 1)), next[t]++) << line;
    ++lines;
    pos = end + 2;
  }
  EXPECT_EQ(lines, static_cast<size_t>(kThreads * kEach));
}

// Another loop's lines wait for the end of its turn; a close it makes after
// them in the same turn still comes after them.
TEST(OutputQueue, LinesAndCloseFromAnotherLoopKeepTheirOrder) {
  FakeConnection c(1 << 20);
  constexpr int kTurns = 5, kEach = 10;
  bool closed = false;
  EventLoop other;
  other.Start();
  auto work = asio::make_work_guard(c.io);
  c.io.restart();
  std::string want;
  for (int n = 0; n < kTurns; ++n) {
    asio::post(other.Context(), [&, n] {
      for (int i = 0; i < kEach; ++i) c.queue->Push(MakeLine(std::to_string(n * kEach + i)));
      if (n + 1 == kTurns) c.queue->Close(std::chrono::steady_clock::now() + 5s, [&] { closed = true; });
    });
    for (int i = 0; i < kEach; ++i) want += std::to_string(n * kEach + i) + "\r\n";
    // Each turn's lines are written before the next turn starts.
    while (!closed && c.Wire().size() < want.size() && c.io.run_one_for(5s) > 0) {
    }
  }
  while (!closed && c.io.run_one_for(5s) > 0) {
  }
  other.Stop();
  other.Join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(c.Wire(), want);
}
