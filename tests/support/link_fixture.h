#pragma once
// A server with linking enabled on an ephemeral link port, its log
// captured, and fake peers on either side of a link.
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "peer_listener.h"
#include "server_fixture.h"

namespace solvane::testing {

// The link password incoming peers must present.
inline const std::string kLinkPassword = "linkpw";

// TestConfig with linking enabled on port 0 and kLinkPassword.
std::shared_ptr<Config> LinkTestConfig();

// An entry of linking.links for a peer on 127.0.0.1.
LinkEntry PeerEntry(const std::string& name, uint16_t port, bool autoConnect = false);

class LinkFixture {
 public:
  explicit LinkFixture(std::shared_ptr<Config> config = LinkTestConfig(), Timings timings = FastTimings());

  Server& server() { return f.server(); }
  Registry& registry() { return f.registry(); }
  uint16_t linkPort();
  // A fake peer connected to the link port.
  std::unique_ptr<TestClient> Peer() { return std::make_unique<TestClient>(linkPort()); }
  // A fake peer that has sent PASS and SERVER as name; the lines it read up
  // to and including EOB go to burst.
  std::unique_ptr<TestClient> Introduced(const std::string& name, std::vector<std::string>* burst = nullptr);

  LogCapture log;  // first: it sees the server's whole log
  ServerFixture f;
};

}  // namespace solvane::testing
