/*
 * Counts clients and messages in atomics that may be bumped from different threads, while a
 * timer-driven coroutine reports them between Start and Stop.
 */
#pragma once
// HealthMonitor: logs uptime, counts and memory figures periodically.
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <memory>

namespace solvane {

class Server;

class HealthMonitor {
 public:
  explicit HealthMonitor(Server& server);
  void Start();
  void Stop();
  void IncrementClients() { totalClients_.fetch_add(1, std::memory_order_relaxed); }
  void IncrementMessages() { totalMessages_.fetch_add(1, std::memory_order_relaxed); }
  int64_t TotalClients() const { return totalClients_.load(); }
  int64_t TotalMessages() const { return totalMessages_.load(); }
  std::chrono::steady_clock::time_point StartTime() const { return startTime_; }
  void logHealthStats();

 private:
  asio::awaitable<void> monitor();

  Server& server_;
  std::atomic<int64_t> totalClients_{0};
  std::atomic<int64_t> totalMessages_{0};
  const std::chrono::steady_clock::time_point startTime_;
  // Null until Start, which Stop checks before it cancels.
  std::unique_ptr<asio::steady_timer> ticker_;
  // Atomic because Stop sets it on the caller's thread while the coroutine reads it on its strand.
  std::atomic<bool> shutdown_{false};
};

}  // namespace solvane
