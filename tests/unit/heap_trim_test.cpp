// The trimmer runs one trim for a burst of notes from many threads, and a
// later burst gets a trim of its own, also when the loop that held the
// pending one ended without running it.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "net/heap_trim.h"

using namespace solvane;

namespace {

std::atomic<int> trims{0};
void countTrim() { trims.fetch_add(1); }

TEST(HeapTrimmer, OneTrimPerBurstAndEachLaterBurstArmsAgain) {
  trims = 0;
  HeapTrimmer trimmer(std::chrono::milliseconds(1), std::chrono::hours(1), countTrim);
  {
    // The pending trim's loop ends before it fires: nothing runs, and the
    // trimmer is free to arm on another loop.
    asio::io_context gone;
    trimmer.Note(gone.get_executor());
  }
  EXPECT_EQ(trims.load(), 0);

  asio::io_context io;
  for (int burst = 1; burst <= 2; ++burst) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 500; ++i) trimmer.Note(io.get_executor());
      });
    for (auto& t : threads) t.join();
    io.restart();
    io.run();  // returns once the one pending trim has run
    EXPECT_EQ(trims.load(), burst);
  }
}

}  // namespace
