/*
 * Keeps all entries in one list ordered by age, and for each folded nick a deque of iterators into
 * it, so either bound drops its oldest from the front. List iterators survive other insertions and
 * erasures, which keeps the deques valid. Both structures change together under the mutex, which
 * trimLocked expects to be held already.
 */
#include "nick_history.h"

#include "util/unicode.h"

namespace solvane {

void NickHistory::Add(NickHistoryEntry entry) {
  std::string key = FoldCase(entry.nick);
  std::lock_guard lock(mu_);
  auto it = order_.insert(order_.end(), Node{key, std::move(entry)});
  auto& mine = byNick_[key];
  mine.push_back(it);
  if (mine.size() > perNick_) {
    order_.erase(mine.front());
    mine.pop_front();
  }
  trimLocked();
}

void NickHistory::SetTotal(size_t total) {
  std::lock_guard lock(mu_);
  total_ = total;
  trimLocked();
}

void NickHistory::trimLocked() {
  while (order_.size() > total_) {
    // The oldest entry of all is the oldest of its nick too.
    auto& theirs = byNick_[order_.front().key];
    theirs.pop_front();
    // The key is read from the list's front node, so that node may go only after this.
    if (theirs.empty()) byNick_.erase(order_.front().key);
    order_.pop_front();
  }
}

std::vector<NickHistoryEntry> NickHistory::Lookup(std::string_view nick, size_t max) const {
  std::vector<NickHistoryEntry> out;
  std::string key = FoldCase(nick);
  std::lock_guard lock(mu_);
  auto found = byNick_.find(key);
  if (found == byNick_.end()) return out;
  for (auto it = found->second.rbegin(); it != found->second.rend() && (max == 0 || out.size() < max); ++it)
    out.push_back((*it)->entry);
  return out;
}

size_t NickHistory::Size() const {
  std::lock_guard lock(mu_);
  return order_.size();
}

}  // namespace solvane
