#pragma once
// Bookkeeping of the load generator that must be right for its figures to
// mean anything: the payload a sender stamps into each line, the record of
// which lines one receiver has seen, and percentiles of latency samples.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace solvane::bench {

// The text of one benchmark line: "<slot> <seq> <sendNs>". slot names the
// sender within its group, seq counts its lines from 0, sendNs is the send
// time in nanoseconds since the generator's start.
struct Payload {
  uint32_t slot = 0;
  uint32_t seq = 0;
  int64_t sendNs = 0;
};

// Longest text FormatPayload writes.
inline constexpr size_t kMaxPayload = 48;

// Writes the payload at out (room for kMaxPayload bytes); returns its length.
inline size_t FormatPayload(char* out, const Payload& p) {
  // 10 + 1 + 10 + 1 + 19 digits and spaces at the most: always room.
  char* const end = out + kMaxPayload;
  char* at = std::to_chars(out, end, p.slot).ptr;
  if (at < end) *at++ = ' ';
  at = std::to_chars(at, end, p.seq).ptr;
  if (at < end) *at++ = ' ';
  at = std::to_chars(at, end, p.sendNs).ptr;
  return static_cast<size_t>(at - out);
}

// Reads the payload at the start of text; anything after a further space
// (filler) is ignored. False when text does not start with a payload.
inline bool ParsePayload(std::string_view text, Payload& p) {
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  auto field = [&](auto& value, bool last) {
    auto [ptr, ec] = std::from_chars(at, end, value);
    if (ec != std::errc() || ptr == at) return false;
    at = ptr;
    if (last) return at == end || *at == ' ';
    if (at == end || *at != ' ') return false;
    ++at;
    return true;
  };
  return field(p.slot, false) && field(p.seq, false) && field(p.sendNs, true) && p.sendNs >= 0;
}

// Which (slot, seq) pairs one receiver has seen, out of slots x lines.
class DeliveryLog {
 public:
  enum class Mark { New, Duplicate, Unexpected };

  void Expect(uint32_t slots, uint32_t lines) {
    slots_ = slots;
    lines_ = lines;
    bits_.assign((static_cast<size_t>(slots) * lines + 63) / 64, 0);
  }

  Mark Record(uint32_t slot, uint32_t seq) {
    if (slot >= slots_ || seq >= lines_) {
      ++unexpected_;
      return Mark::Unexpected;
    }
    const size_t bit = static_cast<size_t>(slot) * lines_ + seq;
    uint64_t& word = bits_[bit / 64];
    const uint64_t mask = uint64_t{1} << (bit % 64);
    if (word & mask) {
      ++duplicates_;
      return Mark::Duplicate;
    }
    word |= mask;
    ++unique_;
    return Mark::New;
  }

  uint64_t Unique() const { return unique_; }
  uint64_t Duplicates() const { return duplicates_; }
  uint64_t Unexpected() const { return unexpected_; }

 private:
  uint32_t slots_ = 0;
  uint32_t lines_ = 0;
  std::vector<uint64_t> bits_;
  uint64_t unique_ = 0;
  uint64_t duplicates_ = 0;
  uint64_t unexpected_ = 0;
};

// Nearest-rank percentile (p in 0..100) of samples, which it reorders.
// 0 for no samples.
inline uint32_t Percentile(std::vector<uint32_t>& samples, double p) {
  if (samples.empty()) return 0;
  const size_t n = samples.size();
  // Rank ceil(p/100 * n), counted from 1, at least 1.
  double exact = p / 100.0 * static_cast<double>(n);
  size_t rank = static_cast<size_t>(exact);
  if (static_cast<double>(rank) < exact) ++rank;
  rank = std::clamp<size_t>(rank, 1, n);
  auto nth = samples.begin() + static_cast<std::ptrdiff_t>(rank - 1);
  std::nth_element(samples.begin(), nth, samples.end());
  return *nth;
}

struct LatencySummary {
  size_t count = 0;
  uint32_t p50 = 0;
  uint32_t p99 = 0;
  uint32_t max = 0;
};

// Summary of latency samples (any unit; the generator uses microseconds).
inline LatencySummary Summarise(std::vector<uint32_t>& samples) {
  LatencySummary s;
  s.count = samples.size();
  if (samples.empty()) return s;
  s.max = *std::max_element(samples.begin(), samples.end());
  s.p99 = Percentile(samples, 99);
  s.p50 = Percentile(samples, 50);
  return s;
}

}  // namespace solvane::bench
