/*
 * Configures a server that accepts links and plays the peer's side of the handshake: PASS, then
 * SERVER, then reading the burst up to EOB.
 */
#include "link_fixture.h"

#include "link/link_manager.h"

namespace solvane::testing {

std::shared_ptr<Config> LinkTestConfig() {
  auto cfg = TestConfig();
  cfg->Linking.Enable = true;
  // Port 0 lets the system pick a free port, which linkPort() reads back from the running server.
  cfg->Linking.ServerPort = 0;
  cfg->Linking.Password = kLinkPassword;
  return cfg;
}

LinkEntry PeerEntry(const std::string& name, uint16_t port, bool autoConnect) {
  return LinkEntry{.Name = name,
                   .Host = "127.0.0.1",
                   .Port = port,
                   .Password = "outpw",
                   .AutoConnect = autoConnect,
                   .Hub = false,
                   .Description = name + " description"};
}

LinkFixture::LinkFixture(std::shared_ptr<Config> config, Timings timings) : f(std::move(config), timings) {}

uint16_t LinkFixture::linkPort() { return f.server().Links().Port(); }

std::unique_ptr<TestClient> LinkFixture::Introduced(const std::string& name, std::vector<std::string>* burst) {
  auto peer = Peer();
  peer->Send("PASS " + kLinkPassword);
  peer->Send("SERVER " + name + " 1 :" + name + " description");
  auto lines = peer->LinesUntil("EOB", std::chrono::milliseconds(3000));
  if (burst) *burst = lines;
  // A missing EOB fails the test without stopping it: the caller still gets the peer, and burst
  // holds whatever lines were read.
  if (lines.empty() || lines.back() != "EOB") ADD_FAILURE() << "no burst ended by EOB";
  return peer;
}

}  // namespace solvane::testing
