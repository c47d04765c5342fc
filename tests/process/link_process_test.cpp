// Two real server processes link to each other over loopback: the dialling
// side introduces itself, the accepting side checks it and sends its burst.
#include <iostream>
#include <regex>

#include "crypt_hash.h"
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
  // Writes the peer's configuration: linking on, its own password (stored
  // as a crypt(3) hash), an operator, and an entry for the other side
  // (dialled at start when autoConnect).
  void configure(Peer& self, const Peer& other, bool autoConnect) {
    auto cfg = DefaultConfig();
    cfg->Server.Name = self.name;
    cfg->Server.Description = self.name + " test server";
    cfg->Server.Listen.Host = "127.0.0.1";
    cfg->Server.Listen.Port = self.port;
    cfg->Linking.Enable = true;
    cfg->Linking.ServerPort = self.linkPort;
    cfg->Linking.Password = CryptHash("$6$", "pw-" + self.name);
    ASSERT_FALSE(cfg->Linking.Password.empty());
    cfg->Opers = std::vector<OperEntry>{{.Name = "op", .Password = "secret", .Host = "*@*", .Class = "admin"}};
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

  void SetUp() override {
    for (Peer* p : {&alpha, &beta}) {
      p->port = FreePort();
      p->linkPort = FreePort();
    }
  }

  Peer alpha{"alpha"}, beta{"beta"};
};

TEST_F(LinkProcessTest, TwoServersLinkAndTheAcceptingSideSendsItsBurst) {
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
  for (const char* line : {"Server introduced: alpha (hops: 1) - alpha test server", "Sent burst to server alpha"})
    EXPECT_TRUE(HasLogLine(b, line)) << line << "\n" << b;
  // Until its SERVER line the peer goes by its address.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(b, m, std::regex(R"(Server (127\.0\.0\.1:\d+) authenticated successfully)"))) << b;
  for (const std::string& line : {"Received from server " + m[1].str() + ": PASS",
                                  "Received from server " + m[1].str() + ": SERVER alpha 1 :alpha test server"})
    EXPECT_TRUE(HasLogLine(b, line)) << line << "\n" << b;
  EXPECT_EQ(b.find("pw-beta"), std::string::npos);

  // What alpha was told changed nothing there.
  TestClient dave(alpha.port);
  ASSERT_TRUE(dave.Register("dave"));
  dave.Send("WHOIS carol");
  EXPECT_FALSE(dave.Expect(":alpha 401 dave carol :.*").empty()) << "alpha knows no carol";
  // Incoming links are served but not listed.
  carol.Send("LINKS");
  EXPECT_EQ(carol.Expect(":beta 365 carol \\* :End of /LINKS list"), ":beta 365 carol * :End of /LINKS list");
  EXPECT_EQ(carol.Skipped(), std::vector<std::string>{":beta 364 carol beta beta :0 beta test server"});
  // A third party on beta's link port is answered PING with PONG.
  TestClient peer(beta.linkPort);
  peer.Send("PASS pw-beta");
  peer.Send("SERVER gamma 1 :a fake peer");
  EXPECT_EQ(peer.Expect("EOB", 5s), "EOB");
  peer.Send("PING :token");
  EXPECT_EQ(peer.ReadLine().value_or(""), "PONG beta :token");
  peer.Close();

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

// An operator of beta links it to a running alpha by hand, lists the link
// and cuts it; alpha names its incoming link by the SERVER line it got.
TEST_F(LinkProcessTest, AnOperatorConnectsTwoRunningServersAndCutsTheLink) {
  configure(alpha, beta, false);
  configure(beta, alpha, false);
  start(alpha);
  start(beta);
  TestClient dave(alpha.port);
  ASSERT_TRUE(dave.Register("dave"));
  TestClient boss(beta.port);
  ASSERT_TRUE(boss.Register("boss"));
  boss.Send("OPER op secret");
  boss.Expect(":beta 381 .*");
  boss.Barrier();

  std::string alphaAddress = "127.0.0.1:" + std::to_string(alpha.linkPort);
  boss.Send("CONNECT alpha 0");
  EXPECT_EQ(boss.Expect(".* :\\*\\*\\* Attempting .*"),
            ":beta NOTICE boss :*** Attempting to connect to alpha at " + alphaAddress);
  ASSERT_TRUE(beta.process->WaitForStderr("Unknown server command from alpha: EOB", 10s)) << beta.process->Stderr();
  EXPECT_TRUE(HasLogLineStarting(beta.process->Stderr(), "Remote NICK from alpha: dave 1 "));
  // alpha's log is written in batches: waited for, not read at once.
  EXPECT_TRUE(alpha.process->WaitForStderr("Server introduced: beta (hops: 1) - beta test server", 5s))
      << alpha.process->Stderr();
  boss.Barrier();
  boss.Send("CONNECT alpha 0");
  EXPECT_EQ(boss.Expect(".* :\\*\\*\\* Server .*"), ":beta NOTICE boss :*** Server alpha is already connected");

  boss.Send("LINKS");
  boss.Expect(":beta 365 boss \\* :End of /LINKS list");
  EXPECT_EQ(boss.Skipped(), (std::vector<std::string>{":beta 364 boss beta beta :0 beta test server",
                                                      ":beta 364 boss alpha beta :1 alpha peer"}));
  boss.Send("STATS l");
  boss.Expect(":beta 219 boss l :End of /STATS report");
  EXPECT_EQ(boss.Skipped(), std::vector<std::string>{":beta 211 boss alpha 0 0 0 0 0 0"});

  boss.Send("SQUIT alpha :done for today");
  EXPECT_EQ(boss.Expect(".* :\\*\\*\\* Disconnecting .*"), ":beta NOTICE boss :*** Disconnecting from alpha: done for today");
  EXPECT_EQ(boss.ReadLine().value_or(""), ":beta NOTICE boss :*** boss disconnected alpha: done for today");
  EXPECT_TRUE(alpha.process->WaitForStderr("Server beta quit: beta :done for today", 5s)) << alpha.process->Stderr();
  EXPECT_TRUE(beta.process->WaitForStderr("Disconnected from server alpha", 5s)) << beta.process->Stderr();
  boss.Send("LINKS");
  boss.Expect(":beta 365 boss \\* :End of /LINKS list");
  EXPECT_EQ(boss.Skipped(), std::vector<std::string>{":beta 364 boss beta beta :0 beta test server"});

  // Shutdown closes the link port.
  alpha.process->Signal(SIGTERM);
  EXPECT_TRUE(alpha.process->Wait(15s).exited);
  EXPECT_FALSE(CanConnect(alpha.linkPort));
  beta.process->Signal(SIGTERM);
  EXPECT_TRUE(beta.process->Wait(15s).exited);
}

}  // namespace
}  // namespace solvane::testing
