#pragma once
// A listening socket on 127.0.0.1, standing in for a peer server that the
// server under test dials.
#include <chrono>
#include <cstdint>
#include <memory>

#include "test_client.h"

namespace solvane::testing {

class PeerListener {
 public:
  PeerListener();
  ~PeerListener();
  PeerListener(const PeerListener&) = delete;
  PeerListener& operator=(const PeerListener&) = delete;

  uint16_t Port() const { return port_; }
  // The next connection, or null when none came within the timeout.
  std::unique_ptr<TestClient> Accept(std::chrono::milliseconds timeout = std::chrono::seconds(3));
  // Stops listening: later dials are refused.
  void Close();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A socket bound to 127.0.0.1 (not listening yet) on a port no port-0
// listener or outgoing connection would take, and that port; -1 on failure.
int BindLoopback(uint16_t& port);

}  // namespace solvane::testing
