// CONNECT, SQUIT, LINKS and STATS l against fake peers, the dialling task
// (retries, redials, its end after SQUIT) and what shutdown does to links.
#include <gtest/gtest.h>

#include <thread>

#include "link/link_manager.h"
#include "link/linked_server.h"
#include "link_fixture.h"
#include "slowdown.h"
#include "oper_fixture.h"
#include "process_runner.h"

using namespace solvane;
using namespace solvane::testing;

namespace {

// OperTestConfig with the given link entries; linking stays disabled
// unless enable is set (CONNECT does not need it).
std::shared_ptr<Config> withLinks(std::vector<LinkEntry> entries, bool enable = false) {
  auto cfg = OperTestConfig();
  // The entries come in by value, so a caller can pass a braced list and it is moved into the
  // configuration without a further copy.
  cfg->Linking.Links = std::move(entries);
  cfg->Linking.Enable = enable;
  cfg->Linking.Password = kLinkPassword;
  return cfg;
}

// For notices addressed to one nick, both the direct answers to an operator and those that go to
// the other operators.
std::string notice(const std::string& nick, const std::string& text) {
  return ":Solvane NOTICE " + nick + " :*** " + text;
}

// Polls a condition that another thread makes true, such as a dialling task coming to its end,
// with a limit of 3000 ms passed through Slow.
bool eventually(const std::function<bool()>& cond) { return WaitUntil(cond, Slow(std::chrono::milliseconds(3000))); }

}  // namespace

TEST(LinkCommands, RefusalsAnswerOnceAndDialNothing) {
  // Declared before the server so that it captures the startup and, as locals are destroyed in
  // reverse order, outlives the server.
  LogCapture log;
  OperCrew crew(withLinks({PeerEntry("peer", FreePort())}));
  ASSERT_TRUE(crew.ok);
  const std::string denied = "Permission Denied- You're not an IRC operator";
  struct Case {
    // Borrowed from the crew, which outlives the table.
    TestClient* client;
    std::string line, reply;
  };
  // The rows follow the order of the checks: operator status, parameter count, port, then the
  // link's name. A bare CONNECT from bob therefore gets 481, not 461. The bad ports are one above
  // the 16-bit maximum of 65535, a negative number, a word, a sign without digits and a number too
  // big for 64 bits. Port 0 is accepted, so "nosuch" and "PEER" get as far as the name, which is
  // compared with its case.
  const Case cases[] = {
      {crew.bob.get(), "CONNECT peer 0", ":Solvane 481 bob :" + denied},
      {crew.bob.get(), "CONNECT", ":Solvane 481 bob :" + denied},
      {crew.bob.get(), "SQUIT peer", ":Solvane 481 bob :" + denied},
      {crew.boss.get(), "CONNECT", ":Solvane 461 boss CONNECT :Not enough parameters"},
      {crew.boss.get(), "CONNECT peer", ":Solvane 461 boss CONNECT :Not enough parameters"},
      {crew.boss.get(), "CONNECT peer 65536", ":Solvane 461 boss CONNECT :Invalid port number"},
      {crew.boss.get(), "CONNECT peer -1", ":Solvane 461 boss CONNECT :Invalid port number"},
      {crew.boss.get(), "CONNECT peer port", ":Solvane 461 boss CONNECT :Invalid port number"},
      {crew.boss.get(), "CONNECT peer +", ":Solvane 461 boss CONNECT :Invalid port number"},
      {crew.boss.get(), "CONNECT peer 99999999999999999999", ":Solvane 461 boss CONNECT :Invalid port number"},
      {crew.boss.get(), "CONNECT nosuch 0", notice("boss", "No link configuration found for nosuch")},
      {crew.boss.get(), "CONNECT PEER 0", notice("boss", "No link configuration found for PEER")},
      {crew.boss.get(), "SQUIT", ":Solvane 461 boss SQUIT :Not enough parameters"},
      {crew.boss.get(), "SQUIT peer", notice("boss", "Server peer is not connected")},
  };
  for (const auto& c : cases) {
    c.client->Send(c.line);
    EXPECT_EQ(c.client->ReadLine().value_or(""), c.reply) << c.line;
    EXPECT_TRUE(c.client->Quiet()) << c.line;
  }
  EXPECT_TRUE(crew.op2->Quiet());
  // The registry and the log are checked separately: no link was registered and no dial was
  // started.
  EXPECT_EQ(crew.f.server().Links().Count(), 0u);
  EXPECT_EQ(log.CountStarting("Attempting to connect"), 0u);
}

TEST(LinkCommands, ConnectDialsThePeerAndSquitCutsTheLink) {
  LogCapture log;
  PeerListener peer;
  // Nothing listens on this port, so dialling "down" fails while its link stays registered.
  uint16_t down = FreePort();
  OperCrew crew(withLinks({PeerEntry("peer", peer.Port()), PeerEntry("down", down)}));
  ASSERT_TRUE(crew.ok);
  auto& boss = *crew.boss;
  auto& bob = *crew.bob;
  std::string address = "127.0.0.1:" + std::to_string(peer.Port());

  // Port 0 stands for the configured port; linking.enable is off.
  boss.Send("CONNECT peer 0");
  // boss gets two lines, the direct answer and then the notice to operators; op2 gets the notice
  // alone.
  EXPECT_EQ(boss.ReadLine().value_or(""), notice("boss", "Attempting to connect to peer at " + address));
  EXPECT_EQ(boss.ReadLine().value_or(""), notice("boss", "boss initiated connection to peer (" + address + ")"));
  EXPECT_EQ(crew.op2->ReadLine().value_or(""), notice("op2", "boss initiated connection to peer (" + address + ")"));
  auto accepted = peer.Accept();
  ASSERT_TRUE(accepted);
  auto cfg = crew.f.server().GetConfig();
  // The dialling side speaks first, and PASS must come before SERVER.
  EXPECT_EQ(accepted->ReadLine().value_or(""), "PASS outpw");
  EXPECT_EQ(accepted->ReadLine().value_or(""), "SERVER Solvane 1 :" + cfg->Server.Description);
  // The three messages below are looked up without waiting, so they must be in the log by the time
  // this one appears.
  ASSERT_TRUE(log.WaitFor("Successfully connected to server peer"));
  EXPECT_TRUE(log.Has("Attempting to connect to server peer at " + address));
  EXPECT_TRUE(log.Has("Connected to server peer at " + address));
  EXPECT_TRUE(log.Has("Sent authentication to server peer"));
  // The dialling side answers PING and logs what it is told.
  accepted->Send("PING :hello");
  EXPECT_EQ(accepted->ReadLine().value_or(""), "PONG Solvane :hello");
  EXPECT_TRUE(log.WaitFor("Received from server peer: PING :hello"));

  // A registered link counts for CONNECT whether it is up or not.
  boss.Send("CONNECT peer 0");
  EXPECT_EQ(boss.ReadLine().value_or(""), notice("boss", "Server peer is already connected"));
  boss.Send("CONNECT down 0");
  EXPECT_EQ(boss.ReadLine().value_or(""),
            notice("boss", "Attempting to connect to down at 127.0.0.1:" + std::to_string(down)));
  // The CONNECT for "down" also sent a notice to both operators. Left unread, it would be taken
  // for the answer to a later command.
  Drain(boss);
  Drain(*crew.op2);
  // Once a dial has failed the link is known to be down, which gives the "already connected"
  // answer below its meaning.
  ASSERT_TRUE(log.WaitForCount("Failed to connect to server down: ", 1));
  boss.Send("CONNECT down 0");
  EXPECT_EQ(boss.ReadLine().value_or(""), notice("boss", "Server down is already connected"));

  // Only connected links are listed.
  boss.Send("STATS l");
  // "down" is registered as well but has no 211 line, since the report ends right after "peer".
  EXPECT_EQ(boss.ReadLine().value_or(""), ":Solvane 211 boss peer 0 0 0 0 0 0");
  EXPECT_EQ(boss.ReadLine().value_or(""), ":Solvane 219 boss l :End of /STATS report");
  EXPECT_TRUE(boss.Quiet());
  bob.Send("LINKS");
  EXPECT_EQ(bob.ReadLine().value_or(""), ":Solvane 364 bob Solvane Solvane :0 " + cfg->Server.Description);
  // The number before the description is the distance: 0 for the server itself, 1 for a directly
  // linked peer.
  EXPECT_EQ(bob.ReadLine().value_or(""), ":Solvane 364 bob peer Solvane :1 peer description");
  EXPECT_EQ(bob.ReadLine().value_or(""), ":Solvane 365 bob * :End of /LINKS list");
  EXPECT_TRUE(bob.Quiet());

  // The text after the colon is the reason, which comes back in the answer, in the operators'
  // notice and in the SQUIT line sent to the peer.
  boss.Send("SQUIT peer :maintenance window");
  EXPECT_EQ(boss.ReadLine().value_or(""), notice("boss", "Disconnecting from peer: maintenance window"));
  EXPECT_EQ(boss.ReadLine().value_or(""), notice("boss", "boss disconnected peer: maintenance window"));
  EXPECT_EQ(crew.op2->ReadLine().value_or(""), notice("op2", "boss disconnected peer: maintenance window"));
  EXPECT_EQ(accepted->ReadLine().value_or(""), "SQUIT Solvane :maintenance window");
  EXPECT_TRUE(accepted->WaitClosed());
  EXPECT_TRUE(log.WaitFor("Disconnected from server peer"));
  // SQUIT removes the link from the registry, so a later CONNECT would not be refused as already
  // connected.
  EXPECT_EQ(crew.f.server().Links().GetLinkedServer("peer"), nullptr);
  bob.Send("LINKS");
  EXPECT_EQ(bob.ReadLine().value_or(""), ":Solvane 364 bob Solvane Solvane :0 " + cfg->Server.Description);
  EXPECT_EQ(bob.ReadLine().value_or(""), ":Solvane 365 bob * :End of /LINKS list");
  boss.Send("STATS");
  // STATS without a letter is answered as STATS l, now without a 211 line.
  EXPECT_EQ(boss.ReadLine().value_or(""), ":Solvane 219 boss l :End of /STATS report");
  // The SQUIT'd link is not dialled again behind the operator's back.
  EXPECT_EQ(peer.Accept(std::chrono::milliseconds(400)), nullptr);
}

TEST(LinkCommands, OnlyTheExactWordLocalhostStandsForTheConfiguredHost) {
  LogCapture log;
  // Two different ports, so that the dialled address shows whether the configured or the given one
  // was used.
  uint16_t configured = FreePort(), given = FreePort();
  OperCrew crew(withLinks({PeerEntry("peer", configured)}));
  ASSERT_TRUE(crew.ok);
  auto& boss = *crew.boss;
  const std::pair<std::string, std::string> cases[] = {
      {"CONNECT peer " + std::to_string(given) + " localhost", "127.0.0.1:" + std::to_string(given)},
      {"CONNECT peer " + std::to_string(given), "127.0.0.1:" + std::to_string(given)},
      {"CONNECT peer 0 LOCALHOST", "LOCALHOST:" + std::to_string(configured)},
      {"CONNECT peer 0 127.0.0.2", "127.0.0.2:" + std::to_string(configured)},
  };
  for (const auto& [line, dialled] : cases) {
    boss.Send(line);
    EXPECT_EQ(boss.ReadLine().value_or(""), notice("boss", "Attempting to connect to peer at " + dialled)) << line;
    // The notice tells what was announced; this line comes from the dial itself.
    EXPECT_TRUE(log.WaitFor("Attempting to connect to server peer at " + dialled)) << line;
    // The link stays registered even when its dial fails, so without this SQUIT the next CONNECT
    // would be answered with "already connected".
    boss.Send("SQUIT peer");
    // Expect is given a pattern because other notices from this round come before this one.
    // Without a reason in the SQUIT, the default text stands in.
    EXPECT_EQ(boss.Expect(".* :\\*\\*\\* boss disconnected peer: Operator requested disconnection"), notice("boss", "boss disconnected peer: Operator requested disconnection"));
  }
}

TEST(LinkCommands, SquitOfALinkThatIsDownUnregistersItAndEndsItsDialling) {
  LogCapture log;
  OperCrew crew(withLinks({PeerEntry("down", FreePort())}));
  ASSERT_TRUE(crew.ok);
  auto& boss = *crew.boss;
  auto& links = crew.f.server().Links();
  boss.Send("CONNECT down 0");
  Drain(boss);
  // A second failure shows that the task is in its retry loop and not just at its first dial.
  ASSERT_TRUE(log.WaitForCount("Failed to connect to server down: ", 2));
  ASSERT_NE(links.GetLinkedServer("down"), nullptr);
  // One link has one task, still running although no connection was ever made.
  EXPECT_EQ(links.RunningTasks(), 1u);

  boss.Send("SQUIT down :not needed");
  EXPECT_EQ(boss.ReadLine().value_or(""), notice("boss", "Disconnecting from down: not needed"));
  EXPECT_EQ(boss.ReadLine().value_or(""), notice("boss", "boss disconnected down: not needed"));
  EXPECT_TRUE(boss.Quiet());
  // The link leaves the registry at once, while its task may still be in a pause.
  EXPECT_EQ(links.GetLinkedServer("down"), nullptr);
  // The task ends at its next turn and dials no more.
  EXPECT_TRUE(eventually([&] { return links.RunningTasks() == 0; }));
  // Counted after the task has ended, so no dial already under way can raise the number later.
  size_t attempts = log.CountStarting("Attempting to connect to server down");
  std::this_thread::sleep_for(Slow(std::chrono::milliseconds(300)));  // three retry pauses
  EXPECT_EQ(log.CountStarting("Attempting to connect to server down"), attempts);
  EXPECT_EQ(log.CountStarting("Disconnected from server down"), 0u) << "it never was connected";
}

TEST(LinkCommands, LinksNeedsRegistration) {
  LogCapture log;
  ServerFixture f;
  auto c = f.Connect();
  c->Send("LINKS");
  EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane 451 * :You have not registered");
}

TEST(LinkDialling, APeerThatIsDownIsRetriedWithOneAttemptAndOneFailureLinePerTry) {
  LogCapture log;
  uint16_t port = FreePort();
  // The last argument of PeerEntry decides whether an entry is dialled at startup: "down" is,
  // "manual" is not.
  auto cfg = withLinks({PeerEntry("down", port, true), PeerEntry("manual", FreePort(), false)}, true);
  cfg->Linking.AutoConnect = true;  // read by nothing: each entry decides
  ServerFixture f(cfg);
  std::string address = "127.0.0.1:" + std::to_string(port);
  std::string failure =
      "Failed to connect to server down: failed to connect to down: dial tcp " + address + ": Connection refused";
  // Three failures mean at least two retries after the first dial.
  ASSERT_TRUE(log.WaitForCount(failure, 3));
  // The wait above matches the wanted text only. This loop also finds failure lines for "down"
  // with any other wording.
  for (const auto& m : log.Messages()) {
    if (m.rfind("Failed to connect to server down", 0) == 0) {
      EXPECT_EQ(m, failure);
    }
  }
  size_t attempts = log.CountStarting("Attempting to connect to server down at " + address);
  size_t failures = log.CountStarting(failure);
  // An attempt is logged before its outcome, so one dial may still be open when the lines are
  // counted: 4 attempts with 3 failures is fine, 5 with 3 is not.
  EXPECT_TRUE(attempts == failures || attempts == failures + 1) << attempts << " attempts, " << failures << " failures";
  EXPECT_EQ(log.CountStarting("Attempting to connect to server manual"), 0u);
  auto link = f.server().Links().GetLinkedServer("down");
  // A link is registered from its dialling on, so it can be found here although it was never up.
  ASSERT_NE(link, nullptr);
  EXPECT_FALSE(link->IsConnected());
  EXPECT_EQ(f.server().Links().GetLinkedServer("manual"), nullptr);
}

TEST(LinkDialling, WithLinkingDisabledNoPortOpensAndNothingIsDialled) {
  LogCapture log;
  PeerListener peer;
  ServerFixture f(withLinks({PeerEntry("peer", peer.Port(), true)}, false));
  // Port 0 means that no link listener was opened.
  EXPECT_EQ(f.server().Links().Port(), 0u);
  // The start delay passes several times over; nothing dials.
  EXPECT_EQ(peer.Accept(std::chrono::milliseconds(300)), nullptr);
  EXPECT_EQ(f.server().Links().Count(), 0u);
  EXPECT_EQ(log.CountStarting("IRC server listening for server links"), 0u);
}

TEST(LinkDialling, ADroppedLinkIsDialledAgainAndTheLastOfTwoNamesakesIsRegistered) {
  LogCapture log;
  PeerListener first, second;
  // Both entries carry the same name and are both dialled; their ports tell them apart.
  ServerFixture f(withLinks({PeerEntry("dup", first.Port(), true), PeerEntry("dup", second.Port(), true)}, true));
  auto a = first.Accept();
  auto b = second.Accept();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->ReadLine().value_or(""), "PASS outpw");
  EXPECT_EQ(b->ReadLine().value_or(""), "PASS outpw");
  auto registered = f.server().Links().GetLinkedServer("dup");
  ASSERT_NE(registered, nullptr);
  // The registry holds one link per name, and the entry listed later has taken the place of the
  // earlier one.
  EXPECT_EQ(registered->Port(), second.Port());
  EXPECT_EQ(f.server().Links().Count(), 1u);

  // The peer hangs up (having read all, so the close is a clean one); the
  // dialling task notices and dials again.
  EXPECT_EQ(a->Expect("SERVER Solvane 1 :.*"), "SERVER Solvane 1 :" + f.server().GetConfig()->Server.Description);
  a->Close();
  ASSERT_TRUE(log.WaitFor("Read error from server dup: EOF"));
  // The first entry is dialled again although the registry holds the second: each task looks after
  // its own link, registered or not.
  auto again = first.Accept();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ReadLine().value_or(""), "PASS outpw");
  EXPECT_GE(log.CountStarting("Disconnected from server dup"), 1u);
  // Three in all: one for each entry and one for the redial of the first.
  EXPECT_TRUE(log.WaitForCount("Successfully connected to server dup", 3));
}

TEST(LinkShutdown, ShutdownClosesTheLinkPortCutsRegisteredLinksAndItsWaits) {
  LogCapture log;
  PeerListener peer;
  auto cfg = withLinks({PeerEntry("up", peer.Port(), true), PeerEntry("down", FreePort(), true)}, true);
  // All other timings stay fast, so startup and the first dials do not slow the test down.
  Timings t = FastTimings();
  // This pause holds the task of "down" after its first failure, and the check period below holds
  // the task of "up" once it is connected.
  t.linkRetryPause = std::chrono::hours(1);
  t.linkCheckPeriod = std::chrono::hours(1);
  ServerFixture f(cfg, t);
  auto& links = f.server().Links();
  // Read while the server runs, because the port is tried again after the shutdown.
  uint16_t linkPort = links.Port();
  ASSERT_NE(linkPort, 0u);
  auto accepted = peer.Accept();
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(log.WaitFor("Successfully connected to server up"));
  // With this failure and the success above, both tasks have finished their first dial and have
  // only their long waits ahead.
  ASSERT_TRUE(log.WaitForCount("Failed to connect to server down", 1));
  EXPECT_EQ(links.RunningTasks(), 2u);  // both wait an hour

  // Taken before Shutdown so that the limit below covers the call itself as well as the end of the
  // tasks.
  auto started = std::chrono::steady_clock::now();
  f.server().Shutdown();
  // The peer sees its connection closed, so the link is really cut and not just removed from the
  // registry.
  EXPECT_TRUE(accepted->WaitClosed());
  EXPECT_TRUE(log.WaitFor("Disconnected from server up"));
  EXPECT_FALSE(TestClient(linkPort).Connected());
  // The hour-long waits were cut short.
  EXPECT_TRUE(eventually([&] { return links.RunningTasks() == 0; }));
  // Far below the hour that either wait would last, so the test passes only if the shutdown wakes
  // both tasks.
  EXPECT_LT(std::chrono::steady_clock::now() - started, Slow(std::chrono::seconds(3)));
}
