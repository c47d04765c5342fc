#pragma once
// Registry: the clients (by client ID), the nick index, the channels (by
// lower-cased name), the operators and the MONITOR index.
//
// Concurrency rules
// - One reader-writer lock, mu_, guards every map here. Lookups and copies
//   take it for reading; insertions, removals and the nick claim for
//   writing. It comes first in the lock order: registry, then a channel's
//   lock, then a client's lock. A task holding a channel's or a client's
//   lock never takes it.
// - Under mu_ the registry reads client fields through their accessors
//   (each takes that client's lock briefly) and a channel's member count;
//   it creates channels but takes no lock of a channel already registered
//   except for that count.
// - No socket write and no fan-out under mu_: recipients (watchers,
//   operators, every client) are collected under the lock and sent to after
//   it is released.
// - A channel has no gap in its lifetime: GetOrCreateChannel and the
//   emptiness check of RemoveChannelIfEmpty run under the write lock, so a
//   joiner either finds the channel before its last member left it (and is
//   counted) or creates a fresh one.
// - RemoveClient takes a client out of every map (a second call finds
//   nothing); the nick index, the operator set and the MONITOR index never
//   take in a client that is not in clients_, so nothing of it stays behind.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "monitor_index.h"
#include "net/line.h"
#include "nick_history.h"

namespace solvane {

class Client;
class Channel;
class Relay;
struct Config;

enum class ClaimResult { Ok, InUse };

class Registry {
 public:
  // The configuration in force, read at each use.
  using ConfigSource = std::function<std::shared_ptr<const Config>()>;
  explicit Registry(ConfigSource config);
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Clients.
  // Inserts the client under its client ID (a duplicate ID gets a new one).
  // At limits.max_clients it is refused: told "ERROR :Server full" after
  // the lock is released, and closed.
  void AddClient(const std::shared_ptr<Client>& client);
  // Takes the client out of every index, then tells its watchers and the
  // operators (once, also when called twice).
  void RemoveClient(const std::shared_ptr<Client>& client);
  std::shared_ptr<Client> GetClient(std::string_view nick) const;
  bool IsNickInUse(std::string_view nick) const;
  std::unordered_map<std::string, std::shared_ptr<Client>> GetClients() const;
  std::vector<std::string> GetClientIDs() const;
  std::shared_ptr<Client> GetClientByID(const std::string& id) const;
  size_t ClientCount() const;
  // WHOWAS: a registered client's nick goes into the history when it
  // changes and when the client leaves. The history has its own leaf lock.
  const NickHistory& Whowas() const { return whowas_; }
  NickHistory& Whowas() { return whowas_; }
  void RememberNick(const Client& client, std::string nick);
  // Sets the client's nick when no other client holds it (case-folded).
  ClaimResult ClaimNick(const std::shared_ptr<Client>& client, const std::string& nick);

  // Counts for the welcome burst and LUSERS, taken under one read lock.
  struct Counts {
    int64_t clients = 0;
    int64_t opers = 0;
    int64_t channels = 0;
  };
  Counts GetCounts() const;
  // The most clients the registry held at once since start-up.
  int64_t PeakClients() const { return peakClients_.load(); }
  // Figures for the statistics line, in one pass under the read lock.
  struct Statistics {
    int64_t clients = 0, registered = 0, opers = 0, ssl = 0, unhealthy = 0;
    int64_t channels = 0, channelUsers = 0;
  };
  Statistics GetStatistics() const;

  // Channels.
  std::shared_ptr<Channel> GetChannel(std::string_view name) const;
  // The channel under the lower-cased name, or a new one spelled as given
  // with channels.default_modes set.
  std::shared_ptr<Channel> GetOrCreateChannel(std::string_view name);
  void RemoveChannel(std::string_view name);
  // Drops the channel from the registry if it has no member left.
  void RemoveChannelIfEmpty(const std::shared_ptr<Channel>& channel);
  // Every way out of a channel (PART, KICK, QUIT, cleanup, the forced
  // removals): the client leaves it, and a channel left empty is dropped
  // with its modes, lists and topic.
  void LeaveChannel(const std::shared_ptr<Channel>& channel, const std::shared_ptr<Client>& client);
  std::unordered_map<std::string, std::shared_ptr<Channel>> GetChannels() const;
  // Sets every letter of channels.default_modes other than '+'.
  static void ApplyDefaultModes(Channel& channel, const Config& cfg);
  // Session cleanup: tells the client's channels (QUIT with its reason, for a
  // registered client) and leaves them.
  void removeFromChannels(const std::shared_ptr<Client>& client);

  // Operators, and server notices to those whose mask holds the letter.
  void noteOper(const std::shared_ptr<Client>& client, bool isOper);
  void sendSnomask(int letter, std::string_view text);
  // Sends the line to every client in the registry, registered or not.
  void SendToEveryClient(Relay& line) const;

  // MONITOR (monitor_index.h): a watcher may list a nick more than once.
  void addMonitor(const std::shared_ptr<Client>& watcher, std::string_view nick);
  void removeMonitor(Client& watcher, std::string_view nick);
  void removeMonitors(Client& watcher, const std::vector<std::string>& nicks);
  // 730 ":<mask>" (online) or 731 ":<nick>" (offline) to each watcher of nick.
  void notifyWatchers(std::string_view nick, bool online, std::string_view mask);
  // The clients that monitor nick, each once.
  std::vector<std::shared_ptr<Client>> Watchers(std::string_view nick) const;

  // At server stop: drops every entry and breaks the member/channel
  // reference cycles that sessions which never cleaned up left behind.
  void Clear();

 private:
  // Under mu_: the client is the one registered under its ID.
  bool listedLocked(const std::shared_ptr<Client>& client) const;

  ConfigSource config_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Client>> clients_;
  std::unordered_map<std::string, std::shared_ptr<Client>> nickIndex_;  // folded nick -> holder
  std::unordered_map<std::string, std::shared_ptr<Channel>> channels_;
  std::unordered_set<Client*> opers_;  // registered clients with oper set
  MonitorIndex monitors_;              // watchers are all in clients_
  NickHistory whowas_;
  std::atomic<int64_t> peakClients_{0};  // raised under mu_
};

}  // namespace solvane
