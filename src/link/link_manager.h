#pragma once
// LinkManager: the link port, the dialling tasks that keep outgoing links
// connected, and the registry of outgoing links (by name, compared
// exactly). Incoming links are served but never registered.
//
// Concurrency rules
// - mu_ guards the registry. It comes after the server's registry lock and
//   before any link's lock: RemoveLinkedServer retires the link under mu_
//   and disconnects it after releasing it. Nothing is sent under mu_.
// - waitersMu_ is a leaf lock over the waits that shutdown cuts short;
//   handshakeMu_ a leaf lock over the count of links in handshake.
// - Every dialling task runs on its link's strand; the accept loop on a
//   strand of its own.
#include <asio.hpp>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "config.h"

namespace solvane {

class Server;
class LinkedServer;

// Incoming links that may be in handshake (connected, SERVER not yet
// accepted) at once; the link port closes further connections at once.
inline constexpr size_t kMaxHandshakingLinks = 8;

class LinkManager {
 public:
  using Links = std::map<std::string, std::shared_ptr<LinkedServer>>;

  explicit LinkManager(Server& server);
  ~LinkManager();
  LinkManager(const LinkManager&) = delete;
  LinkManager& operator=(const LinkManager&) = delete;

  // With linking.enable: opens the link port and, after the start delay,
  // starts a dialling task for every entry of linking.links with
  // auto_connect.
  void Start();
  // The bound link port, for tests that listen on port 0 (0 when closed).
  uint16_t Port() const { return port_.load(); }

  // Registers an outgoing link for the entry (replacing one of the same
  // name) and starts its dialling task.
  void ConnectToServer(const LinkEntry& entry);
  // The same unless a link is registered under the entry's name: then
  // nothing happens and false is returned (CONNECT).
  bool ConnectToServerIfAbsent(const LinkEntry& entry);

  // Unregisters the link of that name, if any, and disconnects it; its
  // dialling task ends at its next turn.
  void RemoveLinkedServer(const std::string& name);
  std::shared_ptr<LinkedServer> GetLinkedServer(const std::string& name) const;
  // A copy of the registry, to walk without the lock.
  Links GetLinkedServers() const;
  size_t Count() const;
  // Dialling tasks (and the start delay) still running.
  size_t RunningTasks();

  // At shutdown (the server's shutdown signal raised): closes the link
  // port, cuts the dialling tasks' waits short and disconnects every
  // registered link.
  void Shutdown();
  // Drops every reference (the server is stopping).
  void Stop();

 private:
  struct Waiter;
  class HandshakeSlot;
  bool registerLink(const std::shared_ptr<LinkedServer>& link, bool replace);
  void startDialling(const std::shared_ptr<LinkedServer>& link);
  std::shared_ptr<Waiter> newWaiter(asio::any_io_executor strand);
  // Waits on the waiter's strand; false once the server shuts down.
  asio::awaitable<bool> pause(Waiter& waiter, std::chrono::nanoseconds duration);

  void startServerListener();
  // Takes a place for an accepted link in handshake; false (the link is to
  // be closed) when all are taken. Logs the first refusal of a run and,
  // when a link is taken again, how many were refused.
  bool beginHandshake(const std::string& address);
  void endHandshake();
  asio::awaitable<void> handleIncomingServer(asio::ip::tcp::socket socket);
  asio::awaitable<void> startAutoConnections(std::shared_ptr<Waiter> waiter);
  asio::awaitable<void> connectToServer(std::shared_ptr<LinkedServer> link);

  Server& server_;

  mutable std::shared_mutex mu_;
  Links linkedServers_;

  std::mutex waitersMu_;
  std::vector<std::weak_ptr<Waiter>> waiters_;

  std::mutex handshakeMu_;
  size_t handshaking_ = 0;
  size_t refused_ = 0;  // since the last link taken

  asio::strand<asio::io_context::executor_type> listenerStrand_;
  std::unique_ptr<asio::ip::tcp::acceptor> listener_;  // on listenerStrand_
  std::atomic<uint16_t> port_{0};
};

}  // namespace solvane
