#pragma once
// WHOWAS: who held a nick before. Each nick keeps its last few entries and
// the whole history a fixed number; past either bound the oldest goes.
// Concurrency: one leaf mutex, held only while the lists change or are
// copied; callers hold no other lock of the server then.
#include <chrono>
#include <cstddef>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace solvane {

struct NickHistoryEntry {
  std::string nick, user, host, realname;  // host: the real one
  std::chrono::system_clock::time_point when;
};

class NickHistory {
 public:
  static constexpr size_t kPerNick = 5;
  static constexpr size_t kTotal = 10000;

  explicit NickHistory(size_t perNick = kPerNick, size_t total = kTotal) : perNick_(perNick), total_(total) {}

  void Add(NickHistoryEntry entry);
  // Changes the bound in all, dropping the oldest entries past it.
  void SetTotal(size_t total);
  // The nick's entries (case-insensitive), newest first, at most max of
  // them (0: all kept).
  std::vector<NickHistoryEntry> Lookup(std::string_view nick, size_t max = 0) const;
  size_t Size() const;

 private:
  struct Node {
    std::string key;  // the folded nick
    NickHistoryEntry entry;
  };
  using Order = std::list<Node>;

  void trimLocked();

  const size_t perNick_;
  mutable std::mutex mu_;
  size_t total_;
  Order order_;                                                       // oldest first
  std::unordered_map<std::string, std::deque<Order::iterator>> byNick_;  // oldest first
};

}  // namespace solvane
