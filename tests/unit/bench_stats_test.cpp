// The load generator's bookkeeping: if these are wrong, so is every figure
// of the benchmark.
#include <gtest/gtest.h>

#include <numeric>

#include "../../bench/stats.h"

using namespace solvane::bench;

TEST(BenchPayload, RoundTripsAtTheLimits) {
  // The last case takes each field to its type's maximum: 10, 10 and 19 digits plus two separators
  // need at least 41 characters.
  const Payload cases[] = {{0, 0, 0}, {49, 39, 123456789}, {UINT32_MAX, UINT32_MAX, INT64_MAX}};
  for (const auto& p : cases) {
    char text[kMaxPayload];
    const size_t n = FormatPayload(text, p);
    ASSERT_LE(n, kMaxPayload);
    Payload back;
    ASSERT_TRUE(ParsePayload(std::string_view(text, n), back)) << std::string(text, n);
    EXPECT_EQ(back.slot, p.slot);
    EXPECT_EQ(back.seq, p.seq);
    EXPECT_EQ(back.sendNs, p.sendNs);
  }
}

TEST(BenchPayload, FillerAfterASpaceIsIgnoredAndOtherTextRefused) {
  Payload p;
  ASSERT_TRUE(ParsePayload("3 7 1000 zxxxx xxxxx", p));
  EXPECT_EQ(p.slot, 3u);
  EXPECT_EQ(p.seq, 7u);
  EXPECT_EQ(p.sendNs, 1000);
  // Fields are parted by exactly one space and carry no minus sign. "3 7 1000x" fails although
  // filler is allowed, because filler must be set off by a space.
  for (const char* text : {"", "hello", "3 7", "3 7 ", "3  7 1000", "3 7 -5", "3 7 1000x",
                           "-1 7 1000", "3 x 1000"}) {
    EXPECT_FALSE(ParsePayload(text, p)) << text;
  }
}

TEST(BenchDeliveryLog, CountsNewDuplicateAndUnexpectedLines) {
  DeliveryLog log;
  log.Expect(3, 70);  // slots x lines spans several 64-bit words
  EXPECT_EQ(log.Record(0, 0), DeliveryLog::Mark::New);
  EXPECT_EQ(log.Record(2, 69), DeliveryLog::Mark::New);
  EXPECT_EQ(log.Record(1, 63), DeliveryLog::Mark::New);
  EXPECT_EQ(log.Record(1, 64), DeliveryLog::Mark::New);
  EXPECT_EQ(log.Record(1, 64), DeliveryLog::Mark::Duplicate);
  EXPECT_EQ(log.Record(3, 0), DeliveryLog::Mark::Unexpected);
  EXPECT_EQ(log.Record(0, 70), DeliveryLog::Mark::Unexpected);
  EXPECT_EQ(log.Unique(), 4u);
  EXPECT_EQ(log.Duplicates(), 1u);
  EXPECT_EQ(log.Unexpected(), 2u);
}

TEST(BenchDeliveryLog, EverySlotAndLineIsItsOwnBit) {
  DeliveryLog log;
  log.Expect(7, 13);
  // If two pairs shared a bit, the later one would come back as Duplicate. The 7 x 13 = 91 pairs
  // also cross a 64-bit word boundary.
  for (uint32_t s = 0; s < 7; ++s)
    for (uint32_t l = 0; l < 13; ++l) ASSERT_EQ(log.Record(s, l), DeliveryLog::Mark::New);
  EXPECT_EQ(log.Unique(), 91u);
  EXPECT_EQ(log.Duplicates(), 0u);
}

TEST(BenchPercentile, NearestRank) {
  struct Case {
    std::vector<uint32_t> samples;
    // A percentage: the rank is ceil(p / 100 * n), at least 1. For 21 and five samples that is
    // ceil(1.05) = 2, the second smallest.
    double p;
    uint32_t want;
  } cases[] = {
      {{}, 50, 0},
      {{7}, 0, 7},
      {{7}, 99, 7},
      {{5, 1, 4, 2, 3}, 50, 3},     // rank ceil(2.5) = 3
      {{5, 1, 4, 2, 3}, 100, 5},
      {{5, 1, 4, 2, 3}, 20, 1},     // rank 1 exactly
      {{5, 1, 4, 2, 3}, 21, 2},
      {{10, 20, 30, 40}, 50, 20},   // rank 2, not the mean of 20 and 30
  };
  for (auto& c : cases) EXPECT_EQ(Percentile(c.samples, c.p), c.want) << c.p;
}

TEST(BenchPercentile, SummaryOfOneToAThousand) {
  std::vector<uint32_t> samples(1000);
  std::iota(samples.rbegin(), samples.rend(), 1u);  // 1000 down to 1
  const auto s = Summarise(samples);
  EXPECT_EQ(s.count, 1000u);
  // The sorted value at rank k is k, so each percentile equals its rank: 500 and 990.
  EXPECT_EQ(s.p50, 500u);
  EXPECT_EQ(s.p99, 990u);
  EXPECT_EQ(s.max, 1000u);
}
