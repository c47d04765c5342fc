// Two real server processes link to each other over loopback: the dialling
// side introduces itself, the accepting side checks it and sends its burst.
#include <iostream>

#include "solvane_fixture.h"
#include "test_client.h"

namespace solvane::testing {
namespace {

struct Peer {
  std::string name;
  TempDir dir;
  uint16_t port = 0, linkPort = 0;
  std::unique_ptr<Process> process;
};

// The log lines of a server that speak of links.
std::vector<std::string> linkLines(const std::string& log) {
  static const char* kinds[] = {"IRC server listening for server links", "Incoming server connection",
                                "Handling incoming server connection", "Attempting to connect", "Connected to server",
                                "Sent authentication", "Successfully connected", "Received from server",
                                "Server ", "Sent burst", "Remote ", "Unknown server command", "Disconnected from server"};
  std::vector<std::string> out;
  for (const auto& m : LogMessages(log))
    for (const char* k : kinds)
      if (m.rfind(k, 0) == 0) {
        out.push_back(m);
        break;
      }
  return out;
}

class LinkProcessTest : public ::testing::Test {
 protected:
  // Writes the peer's configuration: linking on, its own password, and an
  // entry for the other side (dialled at start when autoConnect).
  void configure(Peer& self, const Peer& other, bool autoConnect) {
    auto cfg = DefaultConfig();
    cfg->Server.Name = self.name;
    cfg->Server.Description = self.name + " test server";
    cfg->Server.Listen.Host = "127.0.0.1";
    cfg->Server.Listen.Port = self.port;
    cfg->Linking.Enable = true;
    cfg->Linking.ServerPort = self.linkPort;
    cfg->Linking.Password = "pw-" + self.name;
    cfg->Linking.Links = std::vector<LinkEntry>{{.Name = other.name,
                                                 .Host = "127.0.0.1",
                                                 .Port = other.linkPort,
                                                 .Password = "pw-" + other.name,
                                                 .AutoConnect = autoConnect,
                                                 .Hub = false,
                                                 .Description = other.name + " peer"}};
    ASSERT_EQ(SaveConfig(*cfg, self.dir.File("config.json")), "");
  }

  void start(Peer& p) {
    p.process = std::make_unique<Process>(Command({"start"}), p.dir.Path());
    ASSERT_TRUE(p.process->WaitForStderr("IRC server listening on ", 10s)) << p.process->Stderr();
    ASSERT_TRUE(WaitUntil([&] { return CanConnect(p.port) && CanConnect(p.linkPort); }, 10s))
        << p.process->Stderr();
  }

  Peer alpha{"alpha"}, beta{"beta"};
};

TEST_F(LinkProcessTest, TwoServersLinkAndTheAcceptingSideSendsItsBurst) {
  for (Peer* p : {&alpha, &beta}) {
    p->port = FreePort();
    p->linkPort = FreePort();
  }
  configure(alpha, beta, true);
  configure(beta, alpha, false);
  start(beta);
  // State on beta for its burst: a user in a channel with a topic.
  TestClient carol(beta.port);
  ASSERT_TRUE(carol.Register("carol"));
  carol.Send("JOIN #linked");
  carol.Send("TOPIC #linked :across the link");
  carol.Barrier();
  start(alpha);

  // alpha dials after its start delay of a few seconds.
  ASSERT_TRUE(alpha.process->WaitForStderr("Unknown server command from beta: EOB", 20s)) << alpha.process->Stderr();
  ASSERT_TRUE(beta.process->WaitForStderr("Sent burst to server alpha", 5s)) << beta.process->Stderr();
  std::string a = alpha.process->Stderr(), b = beta.process->Stderr();
  std::string betaAddress = "127.0.0.1:" + std::to_string(beta.linkPort);

  // The dialling side: its attempt, the connection, PASS and SERVER sent,
  // then beta's burst, each line logged and none acted on.
  for (const std::string& line :
       {"Attempting to connect to server beta at " + betaAddress, "Connected to server beta at " + betaAddress,
        std::string("Sent authentication to server beta"), std::string("Successfully connected to server beta"),
        std::string("Received from server beta: NJOIN #linked :"),
        std::string("Received from server beta: NJOIN #linked :carol"),
        std::string("Received from server beta: TOPIC #linked :across the link"),
        std::string("Unknown server command from beta: NJOIN"), std::string("Unknown server command from beta: TOPIC"),
        std::string("Unknown server command from beta: EOB")})
    EXPECT_TRUE(HasLogLine(a, line)) << line << "\n" << a;
  EXPECT_TRUE(HasLogLineStarting(a, "Received from server beta: NICK carol 1 ")) << a;
  EXPECT_TRUE(HasLogLineStarting(a, "Remote NICK from beta: carol 1 ")) << a;
  // alpha sent no burst of its own: beta never introduced itself.
  EXPECT_FALSE(HasLogLineStarting(a, "Sent burst")) << a;

  // The accepting side: the connection, PASS (without the password),
  // SERVER, the introduction and the burst.
  EXPECT_TRUE(HasLogLine(b, "IRC server listening for server links on 127.0.0.1:" + std::to_string(beta.linkPort)));
  EXPECT_TRUE(HasLogLineStarting(b, "Incoming server connection from 127.0.0.1:")) << b;
  EXPECT_TRUE(HasLogLineStarting(b, "Handling incoming server connection from 127.0.0.1:")) << b;
  for (const char* line :
       {"Received from server : PASS", "Server  authenticated successfully",
        "Received from server : SERVER alpha 1 :alpha test server",
        "Server introduced: alpha (hops: 1) - alpha test server", "Sent burst to server alpha"})
    EXPECT_TRUE(HasLogLine(b, line)) << line << "\n" << b;
  EXPECT_EQ(b.find("pw-beta"), std::string::npos);

  // PING and PONG over the link, from a client's view nothing changed.
  carol.Send("LINKS");
  EXPECT_EQ(carol.Expect(":beta 365 carol :End of /LINKS list"), ":beta 365 carol :End of /LINKS list");
  EXPECT_EQ(carol.Skipped(), std::vector<std::string>{":beta 364 carol beta beta :0 beta test server"})
      << "incoming links are not listed";

  std::cout << "--- alpha (dialling) ---\n";
  for (const auto& l : linkLines(a)) std::cout << l << "\n";
  std::cout << "--- beta (accepting) ---\n";
  for (const auto& l : linkLines(b)) std::cout << l << "\n";

  // Shutdown cuts the registered link; the other side sees it go.
  alpha.process->Signal(SIGTERM);
  EXPECT_TRUE(alpha.process->Wait(15s).exited);
  EXPECT_TRUE(HasLogLine(alpha.process->Stderr(), "Disconnected from server beta")) << alpha.process->Stderr();
  EXPECT_TRUE(beta.process->WaitForStderr("Read error from server alpha: EOF", 5s)) << beta.process->Stderr();
  beta.process->Signal(SIGTERM);
  EXPECT_TRUE(beta.process->Wait(15s).exited);
}

}  // namespace
}  // namespace solvane::testing
