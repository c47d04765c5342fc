/*
 * Logs a periodic snapshot of process memory and server activity. Start spawns a coroutine that
 * shares a strand with its timer; on expiry it reads /proc, the registry's counts and the running
 * totals. Stop raises a flag, then cancels the timer on that strand so the coroutine leaves its
 * loop.
 */
#include "health.h"

#include <dirent.h>

#include <fstream>
#include <string>

#include "server.h"
#include "util/log.h"

namespace solvane {
namespace {

// Resident and peak-resident bytes of the process, from /proc.
void memoryFigures(int64_t& inUse, int64_t& fromSystem, int64_t& threads) {
  inUse = fromSystem = threads = 0;
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    int64_t value = 0;
    if (key == "VmRSS:" && status >> value) inUse = value * 1024;
    else if (key == "VmSize:" && status >> value) fromSystem = value * 1024;
    else if (key == "Threads:" && status >> value) threads = value;
    // Drops the rest of the line, such as the kB unit, so the next read starts at a key.
    status.ignore(1 << 12, '\n');
  }
}

}  // namespace

HealthMonitor::HealthMonitor(Server& server)
    : server_(server), startTime_(std::chrono::steady_clock::now()) {}

void HealthMonitor::Start() {
  // The loop and Stop's cancel both touch the timer: one strand for both.
  auto strand = asio::make_strand(server_.Context());
  ticker_ = std::make_unique<asio::steady_timer>(strand);
  asio::co_spawn(strand, monitor(), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      Logf("Panic in health monitor: %v", Error{ex.what()});
    }
  });
}

void HealthMonitor::Stop() {
  // Raised before the cancel, so the woken coroutine sees it and stops instead of waiting again.
  shutdown_ = true;
  if (ticker_) asio::post(ticker_->get_executor(), [this] { ticker_->cancel(); });
}

asio::awaitable<void> HealthMonitor::monitor() {
  auto period = server_.GetTimings().monitorPeriod;
  auto next = std::chrono::steady_clock::now() + period;
  while (!shutdown_) {
    ticker_->expires_at(next);
    std::error_code ec;
    co_await ticker_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (shutdown_) break;
    if (ec) continue;
    // Steps from the planned time, not from now, so slow logging adds no drift: with a 60 s
    // period, a report taking 2 s leaves the next due at 120 s, not 122.
    next += period;
    logHealthStats();
  }
}

void HealthMonitor::logHealthStats() {
  int64_t inUse, fromSystem, tasks;
  memoryFigures(inUse, fromSystem, tasks);
  auto counts = server_.GetRegistry().GetCounts();
  auto uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - startTime_);
  Logf("Health Stats - Uptime: %v, Clients: %d, Channels: %d, Total Clients: %d, Total Messages: %d", uptime,
       counts.clients, counts.channels, totalClients_.load(), totalMessages_.load());
  Logf("Memory Stats - Resident: %d KB, Virtual: %d KB, Threads: %d", inUse / 1024, fromSystem / 1024, tasks);
  // The limit is 100 * 1024 * 1024 bytes, itself not warned about; 157286400 bytes logs 150 MB.
  if (inUse > 104857600) Logf("WARNING: High memory usage detected: %d MB", inUse >> 20);
  if (tasks > 1000) Logf("WARNING: High number of threads: %d", tasks);
}

}  // namespace solvane
