/*
 * Counts entries per nick and watcher, so the watchers of a nick are found with one lookup. Both
 * removals ignore unknown pairs and erase a nick with its last watcher. The stored pointers own
 * nothing, so a client has to be taken out before it is destroyed.
 */
#include "monitor_index.h"

#include "client.h"

namespace solvane {

// A missing count starts at 0, so the first Add makes it 1.
void MonitorIndex::Add(std::string key, Client* watcher) { ++index_[std::move(key)][watcher]; }

void MonitorIndex::Remove(const std::string& key, Client* watcher) {
  auto it = index_.find(key);
  if (it == index_.end()) return;
  auto w = it->second.find(watcher);
  if (w == it->second.end()) return;
  if (--w->second <= 0) it->second.erase(w);
  if (it->second.empty()) index_.erase(it);
}

void MonitorIndex::RemoveAll(const std::string& key, Client* watcher) {
  auto it = index_.find(key);
  if (it == index_.end()) return;
  it->second.erase(watcher);
  if (it->second.empty()) index_.erase(it);
}

void MonitorIndex::AppendWatchers(const std::string& key, std::vector<std::shared_ptr<Client>>& out) const {
  auto it = index_.find(key);
  if (it == index_.end()) return;
  out.reserve(out.size() + it->second.size());
  // The registry keeps only registered clients here, so each is alive.
  for (const auto& [watcher, count] : it->second) out.push_back(watcher->shared_from_this());
}

}  // namespace solvane
