// The ping and health checks and the statistics line.
#include "channel.h"
#include "client.h"
#include "health.h"
#include "link/link_manager.h"
#include "net/fanout.h"
#include "server.h"
#include "util/log.h"
#include "util/task_failure.h"

namespace solvane {

// One coroutine sleeps until the earlier of the ping and health deadlines and starts whichever is
// due as separate work on io_, so an exception inside a check is caught outside the loop. Both
// checks take a list of client ids and look each client up again when its turn comes, since it may
// have left by then. The ping pass queues a line to quiet clients; the health pass collects
// failing ids, posts their disconnection and then logs the statistics.
asio::awaitable<void> Server::pingRoutine() {
  auto start = std::chrono::steady_clock::now();
  auto nextPing = start + timings_.pingPeriod;
  auto nextHealth = start + timings_.healthPeriod;
  while (!shutdown_) {
    pingTimer_->expires_at(std::min(nextPing, nextHealth));
    std::error_code ec;
    // A cancelled wait reports through ec instead of throwing, so cancelling pingTimer_ merely
    // wakes the loop to look at shutdown_ again.
    co_await pingTimer_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (shutdown_) break;
    auto now = std::chrono::steady_clock::now();
    if (now >= nextPing) {
      // Counted from the old deadline, not from now, so late wake-ups do not add up: with a 30 s
      // period, a 60 s deadline served at 62 s is followed by 90 s.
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
                     [](std::exception_ptr e) { LogTaskFailure("Panic in performHealthCheck", e); });
    }
  }
}

void Server::performPingCheck() {
  auto ids = registry_.GetClientIDs();
  auto now = Clock::now();
  auto ping = MakeLine(pingMessage_);
  for (const auto& id : ids) {
    auto client = registry_.GetClientByID(id);
    if (!client || !client->IsRegistered() || !client->IsConnected()) continue;
    if (now - client->LastActivity() > timings_.pingSilence) {
      // Sending only queues the line, so it cannot hold up the pass.
      try {
        client->SendLine(ping);
      } catch (const std::exception& e) {
        Logf("Panic sending ping to %s: %v", client->getClientInfo(), Error{e.what()});
      }
    }
  }
}

asio::awaitable<void> Server::performHealthCheck() {
  std::vector<std::string> ids = registry_.GetClientIDs();
  size_t total = ids.size();
  int64_t unhealthy = 0;
  std::vector<std::string> marked;
  asio::steady_timer pause(io_);
  // 120 ids make batches of 50, 50 and 20, with a pause after each, the last included.
  for (size_t i = 0; i < ids.size(); i += 50) {
    for (size_t j = i; j < std::min(ids.size(), i + 50); ++j) {
      auto client = registry_.GetClientByID(ids[j]);
      if (!client) continue;
      auto [healthy, reason] = client->HealthCheck();
      if (healthy) continue;
      ++unhealthy;
      // Only these reasons mark a client; one failing for another reason just counts as unhealthy.
      // The break keeps an id from being listed twice when several words match.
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
    // The handler gets its own copy of the ids, as it may run after this coroutine's frame is
    // gone.
    asio::post(io_, [this, marked] {
      try {
        for (const auto& id : marked)
          if (auto client = registry_.GetClientByID(id)) client->ForceDisconnect("Connection health check failed");
      } catch (const std::exception& e) {
        Logf("Panic during client disconnection: %v", Error{e.what()});
      }
    });
  }
  // With no clients the percentage would divide zero by zero. For 120 clients with 3 unhealthy the
  // line says 117 healthy (97.5%).
  if (total > 0) {
    int64_t healthyCount = static_cast<int64_t>(total) - unhealthy;
    Logf("Client health check: %d total, %d healthy (%.1f%%), %d marked for disconnection", total, healthyCount,
         100.0 * static_cast<double>(healthyCount) / static_cast<double>(total), marked.size());
  }
  LogServerStats();
}

std::map<std::string, int64_t> Server::GetServerStats() const {
  std::map<std::string, int64_t> stats;
  auto r = registry_.GetStatistics();
  stats["total_clients"] = r.clients;
  stats["total_channels"] = r.channels;
  stats["registered_clients"] = r.registered;
  stats["operator_clients"] = r.opers;
  stats["ssl_clients"] = r.ssl;
  stats["unhealthy_clients"] = r.unhealthy;
  stats["total_channel_users"] = r.channelUsers;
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
