#pragma once
// The MONITOR index: case-folded nick -> the clients watching it, so a
// presence change reaches its watchers without a walk over all clients.
// Entries are counted: a watcher may list a nick more than once, and it
// watches the nick until the last of those entries goes. Not locked: the
// registry holds it under its own lock.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace solvane {

class Client;

class MonitorIndex {
 public:
  // Keys are case-folded nicks.
  void Add(std::string key, Client* watcher);
  // Takes back one of the watcher's entries for the nick.
  void Remove(const std::string& key, Client* watcher);
  // Takes back every entry of the watcher for the nick.
  void RemoveAll(const std::string& key, Client* watcher);
  // Appends a reference to each watcher of the nick (each once).
  void AppendWatchers(const std::string& key, std::vector<std::shared_ptr<Client>>& out) const;
  void Clear() { index_.clear(); }

 private:
  // folded nick -> watcher -> number of its entries for that nick
  std::unordered_map<std::string, std::unordered_map<Client*, int>> index_;
};

}  // namespace solvane
