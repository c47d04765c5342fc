#pragma once
// Server: the io_context and its threads, the listeners and accept loops,
// dispatch, the liveness routines and the lifecycle (open, shutdown, stop).
// It owns the Registry of clients and channels (registry.h).
//
// Concurrency rules
// - Lock order: the registry's lock (registry.h), then a Channel's lock,
//   then a Client's lock. Never take a registry or channel lock while
//   holding a client lock; never hold one client's lock while taking
//   another's; never hold any lock across a co_await, a socket operation or
//   a file read.
// - The link registry has its own lock (link/link_manager.h), after the
//   registry's and before a LinkedServer's; a message's lookups never take
//   it.
// - The configuration is a shared_ptr behind a leaf lock: take it once per
//   operation and keep that snapshot; a reload swaps it whole.
// - The TLS context is a shared_ptr behind a leaf lock too: each accepted
//   connection takes the one in force; a reload swaps in a new one, and the
//   connections made before keep theirs.
// - The accept loops run on listenerStrand_, and the shutdown closes the
//   listeners there (an acceptor is not thread-safe); listenerMu_ guards
//   the listener pointers themselves.
// - Threads: N event loops (one io_context and one thread each, N from the
//   CPUs the process may use) own the connections, given out in turn at
//   accept; the first loop also runs the server's own routines (ping,
//   health, shutdown, links). A small worker pool hashes passwords.
// - Each session runs on its connection's loop. Handlers of one client run
//   there one at a time, but any thread may send to any client.
// - Output goes through each connection's OutputQueue (net/output_queue.h,
//   which lists its guarantees), owned by the connection's loop: a push
//   never blocks and never writes from the caller's stack, so a line may be
//   sent under a registry or channel lock; the loop writes each connection
//   once per turn. What a loop sends other loops in a turn goes to each in
//   one batch (net/handover.h).
// - The shutdown flag is raised once and read without waiting; shutdownMu_
//   with shutdownCv_ lets Wait, Shutdown and WaitShutdownComplete sleep on it.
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
#include "registry.h"
#include "timings.h"
#include "util/text.h"

namespace solvane {

class Client;
class Channel;
class HealthMonitor;
class LinkManager;
class EventLoop;

// Process-wide debug switch: set before the server is built, read after.
extern bool DebugMode;

// Per-command use and byte counters (STATS m).
struct CommandStats {
  std::string command;
  int64_t count;
  int64_t bytes;
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  // threads: event loops for Open (0: one per CPU the process may use).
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
  // The loop a new connection (client or link) will live on, in turn.
  asio::any_io_executor NextLoop();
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

  // Clients, channels, operators and the MONITOR index (registry.h).
  Registry& GetRegistry() { return registry_; }
  const Registry& GetRegistry() const { return registry_; }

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
  static std::vector<std::unique_ptr<EventLoop>> makeLoops(unsigned count);

  // Runs the accept loop of a client port; each connection is given an
  // event loop in turn.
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
  unsigned threadCount_;
  // The event loops, one thread each; every connection lives on one of
  // them. The first also runs the server's own routines (io_).
  std::vector<std::unique_ptr<EventLoop>> loops_;
  asio::io_context& io_;
  std::atomic<unsigned> nextLoop_{0};  // round robin over loops_
  std::unique_ptr<asio::thread_pool> workers_;

  Registry registry_;  // after the configuration it reads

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
};

}  // namespace solvane
