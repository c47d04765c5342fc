#include "link/link_manager.h"

#include <asio/experimental/as_tuple.hpp>
#include <algorithm>
#include <utility>

#include "link/link_connection.h"
#include "link/linked_server.h"
#include "net/acceptor.h"
#include "net/listen.h"
#include "server.h"
#include "util/log.h"
#include "util/task_failure.h"

namespace solvane {

// One wait of a dialling task (or of the start delay), on that task's
// strand; shutdown cancels it.
struct LinkManager::Waiter {
  explicit Waiter(asio::any_io_executor strand) : timer(std::move(strand)) {}
  asio::steady_timer timer;
};

// A link's place among those in handshake, given back once (when the peer
// is introduced or the link ends). Used on the link's strand. Not given back
// on destruction: a task destroyed unfinished (at the end of the server)
// may outlive the manager.
class LinkManager::HandshakeSlot {
 public:
  explicit HandshakeSlot(LinkManager& manager) : manager_(manager) {}
  HandshakeSlot(const HandshakeSlot&) = delete;
  HandshakeSlot& operator=(const HandshakeSlot&) = delete;
  void Release() {
    if (std::exchange(held_, false)) manager_.endHandshake();
  }

 private:
  LinkManager& manager_;
  bool held_ = true;
};

LinkManager::LinkManager(Server& server) : server_(server), listenerStrand_(asio::make_strand(server.Context())) {}

LinkManager::~LinkManager() = default;

void LinkManager::Start() {
  if (!server_.GetConfig()->Linking.Enable) return;
  startServerListener();
  // On the strand of its wait, like every dialling task.
  auto waiter = newWaiter(asio::make_strand(server_.Context()));
  asio::co_spawn(waiter->timer.get_executor(), startAutoConnections(waiter),
                 [](std::exception_ptr e) { LogTaskFailure("Panic in automatic server connections", e); });
}

// ---- registry ---------------------------------------------------------------

bool LinkManager::registerLink(const std::shared_ptr<LinkedServer>& link, bool replace) {
  std::unique_lock lock(mu_);
  auto [it, inserted] = linkedServers_.try_emplace(link->Name(), link);
  if (inserted) return true;
  if (!replace) return false;
  it->second = link;
  return true;
}

void LinkManager::ConnectToServer(const LinkEntry& entry) {
  auto link = LinkedServer::NewOutgoing(server_, entry);
  registerLink(link, true);
  startDialling(link);
}

bool LinkManager::ConnectToServerIfAbsent(const LinkEntry& entry) {
  auto link = LinkedServer::NewOutgoing(server_, entry);
  // Checked and inserted under one hold of the lock: two CONNECTs for one
  // name start one dialling task.
  if (!registerLink(link, false)) return false;
  startDialling(link);
  return true;
}

void LinkManager::RemoveLinkedServer(const std::string& name) {
  std::shared_ptr<LinkedServer> link;
  {
    std::unique_lock lock(mu_);
    auto it = linkedServers_.find(name);
    if (it == linkedServers_.end()) return;
    link = std::move(it->second);
    linkedServers_.erase(it);
    // The link's lock after the registry's; the disconnection (a socket
    // operation) waits until the registry's lock is released.
    link->Retire();
  }
  link->Disconnect();
}

std::shared_ptr<LinkedServer> LinkManager::GetLinkedServer(const std::string& name) const {
  std::shared_lock lock(mu_);
  auto it = linkedServers_.find(name);
  return it == linkedServers_.end() ? nullptr : it->second;
}

LinkManager::Links LinkManager::GetLinkedServers() const {
  std::shared_lock lock(mu_);
  return linkedServers_;
}

size_t LinkManager::Count() const {
  std::shared_lock lock(mu_);
  return linkedServers_.size();
}

// ---- dialling -----------------------------------------------------------------

size_t LinkManager::RunningTasks() {
  std::lock_guard lock(waitersMu_);
  return static_cast<size_t>(
      std::count_if(waiters_.begin(), waiters_.end(), [](const std::weak_ptr<Waiter>& w) { return !w.expired(); }));
}

std::shared_ptr<LinkManager::Waiter> LinkManager::newWaiter(asio::any_io_executor strand) {
  auto waiter = std::make_shared<Waiter>(std::move(strand));
  std::lock_guard lock(waitersMu_);
  std::erase_if(waiters_, [](const std::weak_ptr<Waiter>& w) { return w.expired(); });
  waiters_.push_back(waiter);
  return waiter;
}

asio::awaitable<bool> LinkManager::pause(Waiter& waiter, std::chrono::nanoseconds duration) {
  // Looked at and armed in one turn of the strand: a cancellation that
  // shutdown posts after raising its signal runs after the wait has begun.
  if (server_.IsShuttingDown()) co_return false;
  waiter.timer.expires_after(duration);
  co_await waiter.timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  co_return !server_.IsShuttingDown();
}

void LinkManager::startDialling(const std::shared_ptr<LinkedServer>& link) {
  asio::co_spawn(link->GetStrand(), connectToServer(link),
                 [](std::exception_ptr e) { LogTaskFailure("Panic in server connection task", e); });
}

asio::awaitable<void> LinkManager::startAutoConnections(std::shared_ptr<Waiter> waiter) {
  if (!co_await pause(*waiter, server_.GetTimings().linkStartDelay)) co_return;
  auto cfg = server_.GetConfig();
  for (const auto& entry : Items(cfg->Linking.Links))
    if (entry.AutoConnect) ConnectToServer(entry);
}

// Keeps one outgoing link connected until shutdown; a link that SQUIT took
// out of the registry is not dialled again.
asio::awaitable<void> LinkManager::connectToServer(std::shared_ptr<LinkedServer> link) {
  auto waiter = newWaiter(link->GetStrand());
  const Timings& t = server_.GetTimings();
  const std::string name = link->Name();
  while (!server_.IsShuttingDown() && !link->IsRetired()) {
    if (link->IsConnected()) {
      if (!co_await pause(*waiter, t.linkCheckPeriod)) break;
      continue;
    }
    Logf("Attempting to connect to server %s at %s:%d", name, link->Host(), link->Port());
    auto error = co_await link->Connect();
    if (server_.IsShuttingDown() || link->IsRetired()) break;
    if (error) {
      Logf("Failed to connect to server %s: %v", name, Error{*error});
      if (!co_await pause(*waiter, t.linkRetryPause)) break;
    } else {
      Logf("Successfully connected to server %s", name);
      if (!co_await pause(*waiter, t.linkCheckPeriod)) break;
    }
  }
}

// ---- link port ------------------------------------------------------------------

void LinkManager::startServerListener() {
  auto cfg = server_.GetConfig();
  std::string address = Sprintf("%s:%d", cfg->Server.Listen.Host, cfg->Linking.ServerPort);
  std::string error;
  auto acceptor = OpenListener(server_.Context(), address, error);
  if (!acceptor) {
    Logf("Failed to start server listener on %s: %v", address, Error{error});
    return;
  }
  port_ = acceptor->local_endpoint().port();
  listener_ = std::move(acceptor);
  Logf("IRC server listening for server links on %s", address);
  AcceptHooks hooks;
  hooks.place = [this] { return server_.NextLoop(); };
  hooks.stopping = [this] { return server_.IsShuttingDown(); };
  hooks.retryPause = server_.GetTimings().acceptRetryPause;
  hooks.what = "link port";
  hooks.onAccept = [this](asio::ip::tcp::socket socket) {
    std::error_code ignored;
    std::string address = EndpointText(socket.remote_endpoint(ignored));
    if (!beginHandshake(address)) {
      socket.close(ignored);
      return;
    }
    Logf("Incoming server connection from %s", address);
    auto strand = socket.get_executor();
    asio::co_spawn(strand, handleIncomingServer(std::move(socket)),
                   [](std::exception_ptr e) { LogTaskFailure("Panic in incoming server connection", e); });
  };
  // From here on the acceptor is touched only on its strand.
  asio::co_spawn(listenerStrand_, AcceptLoop(*listener_, std::move(hooks)),
                 [](std::exception_ptr e) { LogTaskFailure("Panic in server link accept loop", e); });
}

bool LinkManager::beginHandshake(const std::string& address) {
  size_t busy, refusedBefore = 0;
  bool taken;
  {
    std::lock_guard lock(handshakeMu_);
    busy = handshaking_;
    taken = handshaking_ < kMaxHandshakingLinks;
    if (taken) {
      ++handshaking_;
      refusedBefore = std::exchange(refused_, 0);
    } else if (refused_++ > 0) {
      return false;  // logged at the first of the run
    }
  }
  if (!taken)
    Logf("Refusing server connection from %s: %d links in handshake (further refusals are counted)", address, busy);
  else if (refusedBefore > 0)
    Logf("Taking server connections again: %d refused", refusedBefore);
  return taken;
}

void LinkManager::endHandshake() {
  std::lock_guard lock(handshakeMu_);
  --handshaking_;
}

asio::awaitable<void> LinkManager::handleIncomingServer(asio::ip::tcp::socket socket) {
  std::error_code ignored;
  std::string address = EndpointText(socket.remote_endpoint(ignored));
  Logf("Handling incoming server connection from %s", address);
  auto slot = std::make_shared<HandshakeSlot>(*this);
  auto link = LinkedServer::NewIncoming(server_, std::move(socket), server_.GetConfig()->Linking.Password);
  link->WhenHandshakeEnds([slot] { slot->Release(); });
  // A peer that never introduces itself would hold its place until the
  // read deadline; this one is much shorter.
  const auto within = server_.GetTimings().linkHandshakeTimeout;
  asio::steady_timer deadline(link->GetStrand(), within);
  deadline.async_wait([weak = std::weak_ptr<LinkedServer>(link), address, within](std::error_code ec) {
    auto l = weak.lock();
    if (ec || !l || l->Introduced()) return;
    Logf("Closing server connection from %s: no PASS and SERVER within %v", address, within);
    l->Disconnect();
  });
  co_await link->Handle();
  deadline.cancel();
  slot->Release();
  link->Disconnect();
}

// ---- shutdown -------------------------------------------------------------------

void LinkManager::Shutdown() {
  asio::post(listenerStrand_, [this] {
    std::error_code ec;
    if (listener_) listener_->close(ec);
    port_ = 0;
  });
  std::vector<std::shared_ptr<Waiter>> waiters;
  {
    std::lock_guard lock(waitersMu_);
    for (const auto& w : waiters_)
      if (auto waiter = w.lock()) waiters.push_back(std::move(waiter));
  }
  for (auto& waiter : waiters)
    asio::post(waiter->timer.get_executor(), [waiter] { waiter->timer.cancel(); });
  asio::co_spawn(
      server_.Context(),
      [this]() -> asio::awaitable<void> {
        for (const auto& [name, link] : GetLinkedServers()) link->Disconnect();
        co_return;
      },
      [](std::exception_ptr e) { LogTaskFailure("Panic during server disconnection", e); });
}

void LinkManager::Stop() {
  Links links;
  {
    std::unique_lock lock(mu_);
    links.swap(linkedServers_);
  }
  std::lock_guard lock(waitersMu_);
  waiters_.clear();
}

}  // namespace solvane
