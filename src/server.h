#pragma once
// Server: listeners, registries, dispatch, liveness checks and shutdown.
//
// Concurrency rules
// - Locks: Server::mu_ (client and channel registries, nick index),
//   then a Channel's lock, then a Client's lock. Never take a server or
//   channel lock while holding a client lock; never hold one client's lock
//   while taking another's; never hold any lock across a co_await, a socket
//   operation or a file read.
// - The link registry has its own lock (link/link_manager.h), after mu_ and
//   before a LinkedServer's; a message's lookups never take it.
// - The configuration is a shared_ptr behind a leaf lock: take it once per
//   operation and keep that snapshot; a reload swaps it whole.
// - The TLS context is a shared_ptr behind a leaf lock too: each accepted
//   connection takes the one in force; a reload swaps in a new one, and the
//   connections made before keep theirs.
// - Output goes through each connection's OutputQueue (net/output_queue.h,
//   which lists its guarantees): it never blocks the caller, keeps lines
//   whole and in order with one writer at a time, and its lock is a leaf
//   below all of these. No socket write happens under a registry or channel
//   lock: recipients are collected under the lock and sent to after it
//   (a line that must be queued under a channel lock uses QueueLine).
// - Nicks are claimed with check and set under the registry's write lock.
// - The MONITOR index lives under mu_ as well; notifications are sent after
//   the lock is released.
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "config.h"
#include "net/line.h"
#include "nick_history.h"
#include "timings.h"
#include "util/text.h"

namespace solvane {

class Client;
class Channel;
class HealthMonitor;
class LinkManager;

// Process-wide debug switch: set before the server is built, read after.
extern bool DebugMode;

// Per-command use and byte counters (STATS m).
struct CommandStats {
  std::string command;
  int64_t count;
  int64_t bytes;
};

enum class ClaimResult { Ok, InUse };

class Server : public std::enable_shared_from_this<Server> {
 public:
  // threads: worker threads for Open (0: hardware concurrency, at least 2).
  static std::shared_ptr<Server> NewServer(std::shared_ptr<const Config> config,
                                           Timings timings = {}, unsigned threads = 0);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listeners and starts the worker threads and routines; returns
  // "failed to listen on %s: %v" when the client listener cannot be opened.
  std::optional<std::string> Open();
  // Blocks until the shutdown signal is raised.
  void Wait();
  // Open, then Wait: returns only at shutdown or on a listen failure.
  std::optional<std::string> Start();

  // Runs the graceful shutdown and returns after the grace period. Blocks:
  // not for the server's worker threads (they co_await ShutdownTask).
  void Shutdown();
  asio::awaitable<void> ShutdownTask();
  // Starts ShutdownTask on a task of its own and returns at once; does
  // nothing when a shutdown is already under way or was started this way.
  void StartShutdown();
  bool IsShuttingDown() const { return shutdown_.load(); }
  // Blocks until a shutdown (ShutdownTask) has run to its end.
  void WaitShutdownComplete();
  // Stops the worker threads (after Shutdown); used by tests and at exit.
  void Stop();

  // Loads config.json from the working directory and swaps it in; reloads
  // the TLS certificate and key for new connections as well (a failure
  // there is logged and the old ones stay).
  std::optional<std::string> ReloadConfig();

  std::shared_ptr<const Config> GetConfig() const {
    std::shared_lock lock(configMu_);
    return config_;
  }
  const Timings& GetTimings() const { return timings_; }
  asio::io_context& Context() { return io_; }
  // A small pool for work that must not hold an I/O thread: password
  // hashes take tens of milliseconds each.
  asio::thread_pool& Workers() { return *workers_; }
  // Bound ports, for tests that listen on port 0 (0 when not listening).
  uint16_t Port() const { return port_.load(); }
  uint16_t SSLPort() const { return sslPort_.load(); }
  HealthMonitor& Health() { return *healthMonitor_; }
  // The link port, the dialling tasks and the registry of outgoing links.
  LinkManager& Links() { return *links_; }
  const LinkManager& Links() const { return *links_; }

  // Registry.
  void AddClient(const std::shared_ptr<Client>& client);
  void RemoveClient(const std::shared_ptr<Client>& client);
  std::shared_ptr<Client> GetClient(std::string_view nick) const;
  bool IsNickInUse(std::string_view nick) const;
  std::unordered_map<std::string, std::shared_ptr<Client>> GetClients() const;
  std::vector<std::string> GetClientIDs() const;
  std::shared_ptr<Client> GetClientByID(const std::string& id) const;
  size_t ClientCount() const;
  // WHOWAS: a registered client's nick goes into the history when it
  // changes and when the client leaves.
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

  std::shared_ptr<Channel> GetChannel(std::string_view name) const;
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
  static void applyDefaultModes(Channel& channel, const Config& cfg);

  // Session cleanup: tells the client's channels (QUIT with its reason, for a
  // registered client) and leaves them.
  void removeFromChannels(const std::shared_ptr<Client>& client);

  // Operators, and server notices to those whose mask holds the letter.
  void noteOper(const std::shared_ptr<Client>& client, bool isOper);
  void sendSnomask(int letter, std::string_view text);
  // Sends the line to every client in the registry, registered or not.
  void SendToEveryClient(const SharedLine& line) const;

  // MONITOR index (server_monitor.cpp): case-folded nick -> watching clients,
  // so presence changes reach their watchers without a walk over all clients.
  // Entries are counted: a watcher may list a nick more than once.
  void addMonitor(const std::shared_ptr<Client>& watcher, std::string_view nick);
  void removeMonitor(Client& watcher, std::string_view nick);
  void removeMonitors(Client& watcher, const std::vector<std::string>& nicks);
  // 730 ":<mask>" (online) or 731 ":<nick>" (offline) to each watcher of nick.
  void notifyWatchers(std::string_view nick, bool online, std::string_view mask);

  // Dispatch.
  struct CommandEntry;
  // Use and byte counters of one command word.
  struct CommandCounter {
    std::atomic<int64_t> count{0};
    std::atomic<int64_t> bytes{0};
  };
  void HandleMessage(const std::shared_ptr<Client>& client, std::string_view line);
  std::vector<CommandStats> GetCommandStats() const;

  // Liveness (ping and health checks).
  void performPingCheck();
  asio::awaitable<void> performHealthCheck();
  std::map<std::string, int64_t> GetServerStats() const;
  void LogServerStats() const;
  std::string PingMessage() const;

  // Worker-thread count used by Open.
  static unsigned WorkerThreads();

 private:
  Server(std::shared_ptr<const Config> config, Timings timings, unsigned threads);
  static std::unique_ptr<CommandCounter[]> newCommandCounters();

  // Runs the accept loop of a client port; each connection gets a strand.
  void startAccepting(asio::ip::tcp::acceptor& acceptor, bool tls);
  void startSSLListener();
  // Builds the TLS context from the configured files and puts it in force;
  // a failure is logged and leaves the one in force.
  bool loadTlsContext(const Config& cfg);
  void reloadTlsContext();
  std::shared_ptr<asio::ssl::context> tlsContext() const;
  asio::awaitable<void> pingRoutine();
  void closeListeners();
  void raiseShutdown();
  asio::awaitable<void> notifyClientsOfShutdown();
  asio::awaitable<void> notifyOneOfShutdown(std::shared_ptr<Client> client);

  // A leaf lock held only to copy or swap the pointer. (libstdc++'s
  // atomic<shared_ptr> guards its pointer with a lock bit ThreadSanitizer
  // cannot see, so every reload showed up as a race.)
  mutable std::shared_mutex configMu_;
  std::shared_ptr<const Config> config_;
  Timings timings_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  unsigned threadCount_;
  std::unique_ptr<asio::thread_pool> workers_;

  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Client>> clients_;
  std::unordered_map<std::string, std::shared_ptr<Client>> nickIndex_;  // folded nick -> holder
  std::unordered_map<std::string, std::shared_ptr<Channel>> channels_;
  std::unordered_set<Client*> opers_;  // registered clients with oper set
  // folded nick -> watcher -> number of its monitor entries for that nick;
  // a watcher is in it only while it is in clients_.
  std::unordered_map<std::string, std::unordered_map<Client*, int>> monitorIndex_;
  NickHistory whowas_;
  std::atomic<int64_t> peakClients_{0};  // raised under mu_

  std::mutex listenerMu_;
  asio::strand<asio::io_context::executor_type> listenerStrand_{asio::make_strand(io_)};
  std::unique_ptr<asio::ip::tcp::acceptor> listener_;
  std::unique_ptr<asio::ip::tcp::acceptor> sslListener_;
  mutable std::mutex sslContextMu_;  // leaf: only to copy or swap the pointer
  std::shared_ptr<asio::ssl::context> sslContext_;
  std::atomic<uint16_t> port_{0}, sslPort_{0};

  std::string pingMessage_;
  std::atomic<bool> shutdown_{false};
  std::atomic<bool> shutdownStarted_{false};
  int shutdownsCompleted_ = 0;  // under shutdownMu_
  bool opening_ = false;        // under shutdownMu_: Open is running
  std::mutex shutdownMu_;
  std::condition_variable shutdownCv_;
  std::unique_ptr<asio::steady_timer> pingTimer_;
  std::unique_ptr<HealthMonitor> healthMonitor_;
  std::unique_ptr<LinkManager> links_;  // after io_: gone before it
  // One per entry of the dispatch table, in table order (STATS m).
  std::unique_ptr<CommandCounter[]> commandCounters_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> opened_{false};  // Open finished: the workers run

  friend class Client;
};

}  // namespace solvane
