#pragma once
// Starts a real Server on 127.0.0.1 with an ephemeral port.
#include <memory>
#include <string>

#include "config.h"
#include "server.h"
#include "test_client.h"
#include "timings.h"

namespace solvane::testing {

// The default configuration listening on 127.0.0.1:0.
std::shared_ptr<Config> TestConfig();
// Writes the configuration a reload reads as config.json in the working
// directory. A reload checks ports like start-up, so the test listeners'
// port 0 is written as a real one there (running listeners keep theirs).
// Returns SaveConfig's error text.
std::string SaveReloadConfig(Config config);
// Timings shortened so timeouts happen in milliseconds.
Timings FastTimings();

class ServerFixture {
 public:
  explicit ServerFixture(std::shared_ptr<Config> config = TestConfig(), Timings timings = FastTimings());
  ~ServerFixture();

  Server& server() { return *server_; }
  Registry& registry() { return server_->GetRegistry(); }
  std::shared_ptr<Server> shared() { return server_; }
  uint16_t port() const { return server_->Port(); }
  std::unique_ptr<TestClient> Connect() { return std::make_unique<TestClient>(port()); }
  // Connects to the TLS listener.
  std::unique_ptr<TestClient> ConnectTls() { return std::make_unique<TestClient>(server_->SSLPort(), true); }
  // Connects and registers; nullptr when registration did not finish.
  std::unique_ptr<TestClient> Registered(const std::string& nick);
  // The same with the capabilities (space separated) enabled first.
  std::unique_ptr<TestClient> Registered(const std::string& nick, const std::string& caps);
  // Waits until the registry holds n clients.
  bool WaitForClients(size_t n, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

 private:
  std::shared_ptr<Server> server_;
};

}  // namespace solvane::testing
