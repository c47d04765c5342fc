// The MONITOR index: which clients watch which nick, and the presence
// notifications sent to them.
#include "client.h"
#include "numerics.h"
#include "server.h"
#include "util/unicode.h"

namespace solvane {

void Server::addMonitor(const std::shared_ptr<Client>& watcher, std::string_view nick) {
  std::string key = FoldCase(nick);
  std::unique_lock lock(mu_);
  // A client already removed from the registry must not come back through
  // the index: nothing would take it out again.
  auto reg = clients_.find(watcher->ClientID());
  if (reg == clients_.end() || reg->second != watcher) return;
  ++monitorIndex_[std::move(key)][watcher.get()];
}

void Server::removeMonitor(Client& watcher, std::string_view nick) {
  std::string key = FoldCase(nick);
  std::unique_lock lock(mu_);
  auto it = monitorIndex_.find(key);
  if (it == monitorIndex_.end()) return;
  auto w = it->second.find(&watcher);
  if (w == it->second.end()) return;
  if (--w->second <= 0) it->second.erase(w);
  if (it->second.empty()) monitorIndex_.erase(it);
}

void Server::removeMonitors(Client& watcher, const std::vector<std::string>& nicks) {
  if (nicks.empty()) return;
  std::vector<std::string> keys;
  keys.reserve(nicks.size());
  for (const auto& n : nicks) keys.push_back(FoldCase(n));
  std::unique_lock lock(mu_);
  for (const auto& key : keys) {
    auto it = monitorIndex_.find(key);
    if (it == monitorIndex_.end()) continue;
    it->second.erase(&watcher);
    if (it->second.empty()) monitorIndex_.erase(it);
  }
}

void Server::notifyWatchers(std::string_view nick, bool online, std::string_view mask) {
  std::string key = FoldCase(nick);
  std::vector<std::shared_ptr<Client>> watchers;
  {
    std::shared_lock lock(mu_);
    auto it = monitorIndex_.find(key);
    if (it == monitorIndex_.end()) return;
    watchers.reserve(it->second.size());
    // Every watcher is still registered (see addMonitor), so it is alive.
    for (const auto& [c, count] : it->second) watchers.push_back(c->shared_from_this());
  }
  std::string text = Sprintf(":%s", online ? mask : nick);
  for (const auto& w : watchers) w->SendNumeric(online ? RPL_MONONLINE : RPL_MONOFFLINE, text);
}

}  // namespace solvane
