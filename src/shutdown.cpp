// The shutdown: its entry points, the closing of the listeners and the
// notification and disconnection of the clients in batches.
#include <future>

#include "client.h"
#include "health.h"
#include "link/link_manager.h"
#include "server.h"
#include "util/log.h"
#include "util/task_failure.h"

namespace solvane {

void Server::StartShutdown() {
  if (IsShuttingDown() || shutdownStarted_.exchange(true)) return;
  asio::co_spawn(io_, ShutdownTask(), [](std::exception_ptr e) { LogTaskFailure("Panic during shutdown", e); });
}

void Server::closeListeners() {
  std::lock_guard lock(listenerMu_);
  std::error_code ec;
  if (listener_) listener_->close(ec);
  if (sslListener_) sslListener_->close(ec);
}

void Server::raiseShutdown() {
  {
    std::lock_guard lock(shutdownMu_);
    shutdown_ = true;
  }
  shutdownCv_.notify_all();
}

asio::awaitable<void> Server::ShutdownTask() {
  Logf("Initiating graceful shutdown...");
  healthMonitor_->Stop();
  // Acceptors are not thread-safe: close them on the accept loops' strand.
  asio::post(listenerStrand_, [this] { closeListeners(); });
  raiseShutdown();
  {
    auto pingTimer = pingTimer_.get();
    if (pingTimer) asio::post(pingTimer->get_executor(), [pingTimer] { pingTimer->cancel(); });
  }
  links_->Shutdown();
  asio::co_spawn(io_, notifyClientsOfShutdown(),
                 [](std::exception_ptr e) { LogTaskFailure("Panic during client disconnection", e); });
  asio::steady_timer grace(io_);
  grace.expires_after(timings_.shutdownGrace);
  co_await grace.async_wait(asio::use_awaitable);
  Logf("Server shutdown complete");
  {
    std::lock_guard lock(shutdownMu_);
    ++shutdownsCompleted_;
  }
  shutdownCv_.notify_all();
}

void Server::WaitShutdownComplete() {
  std::unique_lock lock(shutdownMu_);
  shutdownCv_.wait(lock, [this] { return shutdownsCompleted_ > 0; });
}

asio::awaitable<void> Server::notifyClientsOfShutdown() {
  auto ids = registry_.GetClientIDs();
  asio::steady_timer pause(io_);
  for (size_t i = 0; i < ids.size(); i += 10) {
    for (size_t j = i; j < std::min(ids.size(), i + 10); ++j) {
      auto client = registry_.GetClientByID(ids[j]);
      if (!client) continue;
      asio::co_spawn(io_, notifyOneOfShutdown(client), [](std::exception_ptr e) {
        LogTaskFailure("Panic notifying client during shutdown", e);
      });
    }
    pause.expires_after(timings_.shutdownBatchPause);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> Server::notifyOneOfShutdown(std::shared_ptr<Client> client) {
  client->SendMessage("ERROR :Server shutting down");
  asio::steady_timer pause(io_);
  pause.expires_after(timings_.shutdownNoticePause);
  co_await pause.async_wait(asio::use_awaitable);
  client->ForceDisconnect("Server shutdown");
}

void Server::Shutdown() {
  {
    // A signal during start-up waits for the listeners and workers to exist.
    std::unique_lock lock(shutdownMu_);
    shutdownCv_.wait(lock, [this] { return !opening_; });
  }
  if (!opened_.load()) {
    // Not (yet) serving: nothing runs the tasks, so just raise the signal.
    raiseShutdown();
    return;
  }
  auto done = asio::co_spawn(io_, ShutdownTask(), asio::use_future);
  done.get();
}

}  // namespace solvane
