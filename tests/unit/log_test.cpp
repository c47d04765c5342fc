// The log: every line whole and in the order of the Logf calls, from any
// number of threads, and out to standard error within a bounded time
// without anyone asking for it.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "heap_in_use.h"
#include "log_capture.h"
#include "process_runner.h"
#include "util/log.h"

using namespace solvane;
using namespace solvane::testing;
using namespace std::chrono_literals;

TEST(Log, LinesFromManyThreadsArriveWholeCompleteAndInCallOrder) {
  constexpr int kThreads = 8, kLines = 1500;
  // Long enough that the batches pass the size limits while threads log.
  const std::string padding(300, 'x');
  LogCapture log;
  std::mutex order;
  int next = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        Logf("log-free %d %d %s", t, i, padding);
        std::lock_guard lock(order);  // the calls' order is the counter's
        Logf("log-ordered %d", next++);
      }
    });
  for (auto& t : threads) t.join();

  std::vector<int> seenFree(kThreads, 0);
  int seenOrdered = 0;
  bool whole = true;
  for (const auto& m : log.Messages()) {
    int t = -1, i = -1, seq = -1;
    char pad[301] = {};
    if (std::sscanf(m.c_str(), "log-free %d %d %300s", &t, &i, pad) == 3) {
      whole &= t >= 0 && t < kThreads && pad == padding && m.size() == m.find(padding) + padding.size();
      if (t >= 0 && t < kThreads) {
        EXPECT_EQ(i, seenFree[t]++) << "thread " << t;
      }
    } else if (std::sscanf(m.c_str(), "log-ordered %d", &seq) == 1) {
      EXPECT_EQ(seq, seenOrdered++);
    }
  }
  EXPECT_TRUE(whole);
  EXPECT_EQ(seenFree, std::vector<int>(kThreads, kLines));
  EXPECT_EQ(seenOrdered, kThreads * kLines);
}

TEST(Log, ALineReachesStandardErrorWithoutAFlush) {
  LogCapture log;
  Logf("log-bound %d", 1);
  // The flusher writes a batch within 100 ms; the deadline leaves room for
  // a loaded machine.
  EXPECT_TRUE(WaitUntil([&] { return log.Written().find("log-bound 1\n") != std::string::npos; }, 2s));
}

TEST(Log, ABurstsBufferIsGivenBackOnceWritten) {
  constexpr int kLines = 4000;  // some 4 MB, far past a batch's size
  const std::string padding(1000, 'y');
  LogCapture log;
  FlushLog();
  size_t before = HeapInUse();
  for (int i = 0; i < kLines; ++i) Logf("log-burst %d %s", i, padding);
  FlushLog();
  size_t after = HeapInUse();
  // A batch's buffer that was kept would be 64 KiB or more.
  EXPECT_LE(after, before + 32 * 1024) << "heap " << before << " -> " << after << " bytes";
  EXPECT_EQ(log.CountStarting("log-burst "), static_cast<size_t>(kLines));
}
