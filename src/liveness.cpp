// The ping and health checks and the statistics line.
#include "channel.h"
#include "client.h"
#include "health.h"
#include "link/link_manager.h"
#include "server.h"
#include "util/log.h"

namespace solvane {
namespace {

void logFailure(const char* what, std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    Logf("%s: %v", what, Error{ex.what()});
  }
}

}  // namespace

asio::awaitable<void> Server::pingRoutine() {
  auto start = std::chrono::steady_clock::now();
  auto nextPing = start + timings_.pingPeriod;
  auto nextHealth = start + timings_.healthPeriod;
  while (!shutdown_) {
    pingTimer_->expires_at(std::min(nextPing, nextHealth));
    std::error_code ec;
    co_await pingTimer_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (shutdown_) break;
    auto now = std::chrono::steady_clock::now();
    if (now >= nextPing) {
      nextPing += timings_.pingPeriod;
      asio::post(io_, [this] {
        try {
          performPingCheck();
        } catch (const std::exception& e) {
          Logf("Panic in performPingCheck: %v", Error{e.what()});
        }
      });
    }
    if (now >= nextHealth) {
      nextHealth += timings_.healthPeriod;
      asio::co_spawn(io_, performHealthCheck(),
                     [](std::exception_ptr e) { logFailure("Panic in performHealthCheck", e); });
    }
  }
}

void Server::performPingCheck() {
  auto ids = GetClientIDs();
  auto now = Clock::now();
  for (const auto& id : ids) {
    auto client = GetClientByID(id);
    if (!client || !client->IsRegistered() || !client->IsConnected()) continue;
    if (now - client->LastActivity() > timings_.pingSilence) {
      // Sending only queues the line, so it cannot hold up the pass.
      try {
        client->SendMessage(pingMessage_);
      } catch (const std::exception& e) {
        Logf("Panic sending ping to %s: %v", client->getClientInfo(), Error{e.what()});
      }
    }
  }
}

asio::awaitable<void> Server::performHealthCheck() {
  std::vector<std::string> ids;
  size_t total;
  {
    std::shared_lock lock(mu_);
    total = clients_.size();
    ids.reserve(total);
    for (const auto& [id, c] : clients_) ids.push_back(id);
  }
  int64_t unhealthy = 0;
  std::vector<std::string> marked;
  asio::steady_timer pause(io_);
  for (size_t i = 0; i < ids.size(); i += 50) {
    for (size_t j = i; j < std::min(ids.size(), i + 50); ++j) {
      auto client = GetClientByID(ids[j]);
      if (!client) continue;
      auto [healthy, reason] = client->HealthCheck();
      if (healthy) continue;
      ++unhealthy;
      for (const char* word : {"disconnected", "nil", "write errors", "registration timeout"}) {
        if (reason.find(word) != std::string::npos) {
          marked.push_back(ids[j]);
          Logf("Marking client %s for disconnection: %s", client->getClientInfo(), reason);
          break;
        }
      }
    }
    pause.expires_after(timings_.healthBatchPause);
    co_await pause.async_wait(asio::use_awaitable);
  }
  if (!marked.empty()) {
    asio::post(io_, [this, marked] {
      try {
        for (const auto& id : marked)
          if (auto client = GetClientByID(id)) client->ForceDisconnect("Connection health check failed");
      } catch (const std::exception& e) {
        Logf("Panic during client disconnection: %v", Error{e.what()});
      }
    });
  }
  if (total > 0) {
    int64_t healthyCount = static_cast<int64_t>(total) - unhealthy;
    Logf("Client health check: %d total, %d healthy (%.1f%%), %d marked for disconnection", total, healthyCount,
         100.0 * static_cast<double>(healthyCount) / static_cast<double>(total), marked.size());
  }
  LogServerStats();
}

std::map<std::string, int64_t> Server::GetServerStats() const {
  std::map<std::string, int64_t> stats;
  std::shared_lock lock(mu_);
  int64_t registered = 0, opers = 0, ssl = 0, unhealthy = 0, channelUsers = 0;
  for (const auto& [id, c] : clients_) {
    if (c->IsRegistered()) ++registered;
    if (c->IsOper()) ++opers;
    if (c->IsSSL()) ++ssl;
    if (!c->HealthCheck().first) ++unhealthy;
  }
  for (const auto& [name, ch] : channels_) channelUsers += static_cast<int64_t>(ch->GetClientCount());
  stats["total_clients"] = static_cast<int64_t>(clients_.size());
  stats["total_channels"] = static_cast<int64_t>(channels_.size());
  stats["registered_clients"] = registered;
  stats["operator_clients"] = opers;
  stats["ssl_clients"] = ssl;
  stats["unhealthy_clients"] = unhealthy;
  stats["total_channel_users"] = channelUsers;
  stats["linked_servers"] = static_cast<int64_t>(links_->Count());
  return stats;
}

void Server::LogServerStats() const {
  auto s = GetServerStats();
  Logf("Server Statistics: %d clients (%d registered, %d operators, %d SSL, %d unhealthy), %d channels, %d linked "
       "servers",
       s["total_clients"], s["registered_clients"], s["operator_clients"], s["ssl_clients"], s["unhealthy_clients"],
       s["total_channels"], s["linked_servers"]);
}

}  // namespace solvane
