#pragma once
// Server: listeners, registries, dispatch, liveness checks and shutdown.
//
// Concurrency rules
// - Locks: Server::mu (registries, nick index), then Channel::mu, then
//   Client::mu. Never take a server or channel lock while holding a client
//   lock; never hold one client's lock while taking another's; never hold
//   any lock across a co_await, a socket operation or a file read.
// - The configuration is an atomic shared_ptr: load it once per operation
//   and keep that snapshot; a reload swaps it whole.
// - Output to a client never blocks its caller: SendMessage appends to the
//   client's pending output under the client's lock; one write at a time per
//   connection drains it, so lines stay whole and in order.
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <atomic>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "config.h"
#include "timings.h"

namespace solvane {

class Client;
class Channel;
class HealthMonitor;
struct LinkedServer;

// Process-wide debug switch: set before the server is built, read after.
extern bool DebugMode;

class Server : public std::enable_shared_from_this<Server> {
 public:
  static std::shared_ptr<Server> NewServer(std::shared_ptr<const Config> config,
                                           Timings timings = {});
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

  // Runs the graceful shutdown and returns after the grace period. Must not
  // be called from one of the server's worker threads; handlers use
  // StartShutdown.
  void Shutdown();
  asio::awaitable<void> ShutdownTask();
  bool IsShuttingDown() const { return shutdown_.load(); }

  // Loads config.json from the working directory and swaps it in.
  std::optional<std::string> ReloadConfig();

  std::shared_ptr<const Config> GetConfig() const { return config_.load(); }
  const Timings& GetTimings() const { return timings_; }
  asio::io_context& Context() { return io_; }
  // Bound ports, for tests that listen on port 0 (0 when not listening).
  uint16_t Port() const;
  uint16_t SSLPort() const;

 private:
  Server(std::shared_ptr<const Config> config, Timings timings);

  std::atomic<std::shared_ptr<const Config>> config_;
  Timings timings_;
  asio::io_context io_;
  std::atomic<bool> shutdown_{false};
};

}  // namespace solvane
