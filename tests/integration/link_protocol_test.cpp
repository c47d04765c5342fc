// The link protocol on the link port, driven by a fake peer: the PASS and
// SERVER exchange and its failures, the burst, PING, SQUIT, the line
// framing and its bound, and the read deadline.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "channel.h"
#include "crypt_hash.h"
#include "link/link_manager.h"
#include "link/linked_server.h"
#include "link_fixture.h"
#include "slowdown.h"

using namespace solvane;
using namespace solvane::testing;
using ::testing::UnorderedElementsAre;

namespace {

// Lines of the burst that start with the prefix.
std::vector<std::string> starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// How many log messages match the pattern whole.
size_t countMatching(const LogCapture& log, const std::string& pattern) {
  std::regex re(pattern);
  auto messages = log.Messages();
  return static_cast<size_t>(std::count_if(messages.begin(), messages.end(),
                                           [&](const std::string& m) { return std::regex_match(m, re); }));
}

// Until the peer's SERVER line an incoming link goes by its address.
const std::string kPeerAddress = R"(127\.0\.0\.1:\d+)";

// Position of the line in the burst (npos when absent).
size_t indexOf(const std::vector<std::string>& lines, const std::string& line) {
  auto it = std::find(lines.begin(), lines.end(), line);
  return it == lines.end() ? std::string::npos : static_cast<size_t>(it - lines.begin());
}

}  // namespace

TEST(LinkProtocol, HandshakeSendsTheBurstOfRegisteredUsersChannelsAndTopics) {
  LinkFixture lf;
  auto alice = lf.f.Registered("alice");
  auto bob = lf.f.Registered("bob");
  auto unregistered = lf.f.Connect();
  unregistered->Send("NICK ghost");
  ASSERT_TRUE(alice && bob);
  alice->Send("JOIN #room");
  alice->Send("TOPIC #room :the topic");
  alice->Send("JOIN #alone");
  alice->Send("PART #alone");
  alice->Barrier();  // alice founded #room before bob comes
  bob->Send("JOIN #room");
  bob->Barrier();
  unregistered->Barrier();

  std::vector<std::string> burst;
  auto peer = lf.Introduced("peer.example", &burst);
  ASSERT_FALSE(burst.empty());
  EXPECT_EQ(burst.back(), "EOB");
  // The time stamp is taken when the line is built.
  auto nicks = starting(burst, "NICK ");
  ASSERT_EQ(nicks.size(), 2u) << ::testing::PrintToString(burst);
  std::smatch m;
  std::regex nickLine(R"(NICK (alice|bob) 1 (\d+) user 127\.0\.0\.1 Solvane (alice|bob) :Real Name)");
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::vector<std::string> who;
  for (const auto& line : nicks) {
    ASSERT_TRUE(std::regex_match(line, m, nickLine)) << line;
    EXPECT_EQ(m[1], m[3]);
    EXPECT_LE(std::abs(std::stoll(m[2]) - now), 5);
    who.push_back(m[1]);
  }
  EXPECT_THAT(who, UnorderedElementsAre("alice", "bob"));
  // #general (auto-joined, empty) gets its empty NJOIN line only; #room the
  // empty one, then the members, then its topic.
  EXPECT_EQ(starting(burst, "NJOIN #general"), std::vector<std::string>{"NJOIN #general :"});
  auto room = starting(burst, "NJOIN #room");
  ASSERT_EQ(room.size(), 2u);
  EXPECT_EQ(room[0], "NJOIN #room :");
  EXPECT_TRUE(room[1] == "NJOIN #room :alice bob" || room[1] == "NJOIN #room :bob alice") << room[1];
  EXPECT_LT(indexOf(burst, room[0]), indexOf(burst, room[1]));
  EXPECT_EQ(indexOf(burst, room[1]) + 1, indexOf(burst, "TOPIC #room :the topic"));
  EXPECT_EQ(starting(burst, "NJOIN #alone"), std::vector<std::string>{});
  EXPECT_EQ(burst.size(), 2u + 1u + 3u + 1u);

  EXPECT_TRUE(peer->Quiet());
  ASSERT_TRUE(lf.log.WaitFor("Sent burst to server peer.example"));
  EXPECT_EQ(countMatching(lf.log, "Server " + kPeerAddress + " authenticated successfully"), 1u);
  EXPECT_TRUE(lf.log.Has("Server introduced: peer.example (hops: 1) - peer.example description"));
  EXPECT_GE(lf.log.CountStarting("Incoming server connection from 127.0.0.1:"), 1u);
  EXPECT_GE(lf.log.CountStarting("Handling incoming server connection from 127.0.0.1:"), 1u);
  // The password never reaches the log; the line is cut after its command.
  EXPECT_EQ(countMatching(lf.log, "Received from server " + kPeerAddress + ": PASS"), 1u);
  EXPECT_EQ(lf.log.Text().find(kLinkPassword), std::string::npos);
  // An incoming link is not registered.
  EXPECT_EQ(lf.server().Links().Count(), 0u);
}

TEST(LinkProtocol, EveryHandshakeFailureLogsItsLineAndClosesTheLink) {
  struct Case {
    std::vector<std::string> lines;
    std::string logged;
    bool accepted;  // the right PASS came first
  };
  const Case cases[] = {
      {{"PASS"}, "Invalid PASS from server ", false},
      {{"PASS wrong"}, "Invalid password from server ", false},
      {{"PASS LINKPW"}, "Invalid password from server ", false},
      {{"SERVER peer 1 :no pass"}, "Invalid PASS from server ", false},
      {{"PASS " + kLinkPassword, "SERVER peer 1"}, "Invalid SERVER from server ", true},
      {{"PASS " + kLinkPassword, "PASS wrong"}, "Invalid password from server ", true},
  };
  LinkFixture lf;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.back());
    size_t before = lf.log.CountStarting(c.logged);
    size_t disconnects = lf.log.CountStarting("Disconnected from server ");
    auto peer = lf.Peer();
    for (const auto& line : c.lines) peer->Send(line);
    EXPECT_TRUE(peer->WaitClosed());
    EXPECT_EQ(peer->Skipped(), std::vector<std::string>{}) << "no line is sent to a refused peer";
    ASSERT_TRUE(lf.log.WaitForCount(c.logged, before + 1));
    ASSERT_TRUE(lf.log.WaitForCount("Disconnected from server ", disconnects + 1));
  }
  EXPECT_EQ(countMatching(lf.log, "Server " + kPeerAddress + " authenticated successfully"), 2u);
  EXPECT_EQ(lf.log.CountStarting("Sent burst"), 0u);
}

TEST(LinkProtocol, RightPassTwiceIsAcceptedTwiceAndCommandsIgnoreCase) {
  LinkFixture lf;
  auto peer = lf.Peer();
  peer->Send("pass " + kLinkPassword);
  peer->Send("Pass " + kLinkPassword);
  peer->Send("server peer 1 :lower case");
  auto burst = peer->LinesUntil("EOB", Slow(std::chrono::milliseconds(3000)));
  ASSERT_FALSE(burst.empty());
  EXPECT_EQ(burst.back(), "EOB");
  EXPECT_EQ(countMatching(lf.log, "Server " + kPeerAddress + " authenticated successfully"), 2u);
  peer->Send("pInG :mixed");
  EXPECT_EQ(peer->ReadLine().value_or(""), "PONG Solvane :mixed");
}

TEST(LinkProtocol, PingIsAnsweredWithItsTokenAsSentAndABarePingIsNot) {
  LinkFixture lf;
  auto peer = lf.Introduced("peer");
  const std::pair<std::string, std::string> cases[] = {
      {"PING :colon", "PONG Solvane :colon"},
      {"PING plain more words", "PONG Solvane plain"},
      {":peer PING :prefixed", "PONG Solvane :prefixed"},
      {"PING ::two", "PONG Solvane ::two"},
  };
  for (const auto& [sent, answer] : cases) {
    peer->Send(sent);
    EXPECT_EQ(peer->ReadLine().value_or(""), answer) << sent;
  }
  peer->Send("PING");
  peer->Send(":only.a.prefix");
  peer->Send("PONG peer :whatever");
  EXPECT_TRUE(peer->Quiet());
  EXPECT_TRUE(lf.log.Has("Received from server peer: :only.a.prefix"));
  EXPECT_TRUE(lf.log.Has("Received from server peer: PING"));
  EXPECT_EQ(lf.log.CountStarting("Unknown server command from peer: "), 0u);
}

TEST(LinkProtocol, LinesAreWholeAcrossReadsAndSeveralInOneRead) {
  LinkFixture lf;
  auto peer = lf.Introduced("peer");
  peer->SendRaw("PI");
  // Let the first half arrive on its own before the rest.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  peer->SendRaw("NG :split\r\n");
  EXPECT_EQ(peer->ReadLine().value_or(""), "PONG Solvane :split");
  peer->SendRaw("PING :one\r\nPING :two\nPING :three\r\n");
  EXPECT_EQ(peer->ReadLine().value_or(""), "PONG Solvane :one");
  EXPECT_EQ(peer->ReadLine().value_or(""), "PONG Solvane :two");
  EXPECT_EQ(peer->ReadLine().value_or(""), "PONG Solvane :three");
  // White space around a line goes; an empty line is not even logged.
  peer->SendRaw("  \t PING :padded \r\n\r\n   \r\n");
  EXPECT_EQ(peer->ReadLine().value_or(""), "PONG Solvane :padded");
  EXPECT_TRUE(peer->Quiet());
  EXPECT_EQ(lf.log.CountStarting("Received from server peer: PING :padded"), 1u);
  EXPECT_EQ(lf.log.CountStarting("Received from server peer: PING"), 5u + 1u);
}

TEST(LinkProtocol, WhatThePeerSaysAboutUsersAndChannelsIsOnlyLogged) {
  LinkFixture lf;
  auto alice = lf.f.Registered("alice");
  ASSERT_TRUE(alice);
  auto peer = lf.Introduced("peer");
  const std::pair<std::string, std::string> cases[] = {
      {"NICK carol 1 1700000000 c host peer carol :Carol", "Remote NICK from peer: carol 1 1700000000 c host peer carol :Carol"},
      {":carol USER c 0 * :Carol", "Remote USER from peer: c 0 * :Carol"},
      {":carol JOIN #remote", "Remote JOIN from peer: #remote"},
      {":carol PART #remote :bye", "Remote PART from peer: #remote :bye"},
      {":carol PRIVMSG alice :hello there", "Remote PRIVMSG from peer: alice :hello there"},
      {":carol QUIT :gone", "Remote QUIT from peer: :gone"},
      {"NJOIN #remote :carol", "Unknown server command from peer: NJOIN"},
      {"topic #remote :t", "Unknown server command from peer: TOPIC"},
      {"EOB", "Unknown server command from peer: EOB"},
  };
  for (const auto& [line, logged] : cases) peer->Send(line);
  EXPECT_TRUE(peer->Quiet());
  for (const auto& [line, logged] : cases) {
    EXPECT_TRUE(lf.log.Has("Received from server peer: " + line)) << line;
    EXPECT_TRUE(lf.log.Has(logged)) << logged;
  }
  // Nothing of it reached a local client or the registry.
  EXPECT_TRUE(alice->Quiet());
  EXPECT_EQ(lf.registry().GetClient("carol"), nullptr);
  EXPECT_EQ(lf.registry().GetChannel("#remote"), nullptr);
  EXPECT_EQ(lf.registry().ClientCount(), 1u);
}

TEST(LinkProtocol, ControlBytesFromThePeerShowEscapedInTheLog) {
  LinkFixture lf;
  auto peer = lf.Peer();
  peer->Send("PASS " + kLinkPassword);
  peer->Send("SERVER evil\x1b[2J 1 :desc\x07");
  EXPECT_EQ(peer->Expect("EOB"), "EOB");
  // A carriage return inside a line would let the peer overwrite what a
  // terminal shows of the log line.
  peer->SendRaw("PRIVMSG #x :a\rforged line\x1b[31m\r\n");
  peer->Send("odd\x01" "cmd");
  EXPECT_TRUE(peer->Quiet());
  for (const char* logged : {"Server introduced: evil\\x1b[2J (hops: 1) - desc\\x07",
                             "Received from server evil\\x1b[2J: PRIVMSG #x :a\\x0dforged line\\x1b[31m",
                             "Unknown server command from evil\\x1b[2J: ODD\\x01CMD"})
    EXPECT_TRUE(lf.log.Has(logged)) << logged;
  for (const auto& m : lf.log.Messages())
    EXPECT_FALSE(HasControlByte(m)) << m;
}

TEST(LinkProtocol, SquitFromThePeerClosesTheLinkAndIsLoggedWhenItHasParameters) {
  LinkFixture lf;
  auto peer = lf.Introduced("peer");
  peer->Send("SQUIT peer :going away");
  EXPECT_TRUE(peer->WaitClosed());
  EXPECT_TRUE(lf.log.WaitFor("Server peer quit: peer :going away"));
  EXPECT_TRUE(lf.log.WaitFor("Disconnected from server peer"));

  auto bare = lf.Introduced("bare");
  bare->Send("squit");
  EXPECT_TRUE(bare->WaitClosed());
  EXPECT_TRUE(lf.log.WaitFor("Disconnected from server bare"));
  EXPECT_EQ(lf.log.CountStarting("Server bare quit"), 0u);
}

TEST(LinkProtocol, ASilentLinkEndsByTheReadDeadline) {
  Timings t = FastTimings();
  t.linkReadTimeout = Slow(std::chrono::milliseconds(300));
  LinkFixture lf(LinkTestConfig(), t);
  auto peer = lf.Introduced("peer");
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(peer->WaitClosed());
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
  ASSERT_TRUE(lf.log.WaitForCount("Read error from server peer: read tcp 127.0.0.1:", 1));
  auto messages = lf.log.Messages();
  auto it = std::find_if(messages.begin(), messages.end(),
                         [](const std::string& m) { return m.rfind("Read error from server peer: ", 0) == 0; });
  EXPECT_TRUE(std::regex_match(
      *it, std::regex(R"(Read error from server peer: read tcp 127\.0\.0\.1:\d+->127\.0\.0\.1:\d+: i/o timeout)")))
      << *it;
  EXPECT_TRUE(lf.log.WaitFor("Disconnected from server peer"));
}

TEST(LinkProtocol, ALineBeyondTheBoundEndsTheLink) {
  LinkFixture lf;
  // A line of exactly the bound is taken.
  auto peer = lf.Introduced("peer");
  std::string longest = "PING :" + std::string(kMaxLinkLine - 6, 'x');
  ASSERT_EQ(longest.size(), kMaxLinkLine);
  peer->Send(longest.substr(0, kMaxLinkLine - 1));  // the CR makes it the bound
  EXPECT_EQ(peer->ReadLine().value_or(""), "PONG Solvane :" + std::string(kMaxLinkLine - 7, 'x'));

  struct Case {
    std::string name;
    std::string bytes;
  };
  const Case cases[] = {
      {"partial", "PING :" + std::string(kMaxLinkLine, 'y')},           // no line feed yet
      {"complete", "PING :" + std::string(kMaxLinkLine, 'z') + "\r\n"},  // too long, though whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = lf.log.CountStarting("Read error from server " + c.name + ": line too long");
    auto p = lf.Introduced(c.name);
    p->SendRaw(c.bytes);
    EXPECT_TRUE(p->WaitClosed());
    EXPECT_EQ(p->Skipped(), std::vector<std::string>{});
    ASSERT_TRUE(lf.log.WaitForCount("Read error from server " + c.name + ": line too long", before + 1));
  }
  EXPECT_EQ(lf.log.CountStarting("Received from server partial: PING :yyy"), 0u);
}

TEST(LinkProtocol, APeerThatStopsReadingLosesTheLinkAtTheOutputCap) {
  Timings t = FastTimings();
  t.writeTimeout = std::chrono::minutes(1);  // the cap, not the time-out, ends it
  LinkFixture lf(LinkTestConfig(), t);
  // Some 30 KiB of state (real names are cut to 256 bytes), so that each
  // SERVER line queues a burst of it.
  std::vector<std::unique_ptr<TestClient>> users;
  for (int i = 0; i < 120; ++i) {
    auto c = lf.f.Connect();
    c->Send("NICK big" + std::to_string(i));
    c->Send("USER u 0 * :" + std::string(3000, 'r'));
    users.push_back(std::move(c));
  }
  for (auto& c : users) ASSERT_FALSE(c->Expect(":\\S+ 376 .*").empty());
  auto peer = lf.Peer();
  std::string lines = "PASS " + kLinkPassword + "\r\n";
  // Some 90 MB of bursts: more than the kernel's socket buffers and the cap.
  for (int i = 0; i < 3000; ++i) lines += "SERVER peer 1 :again\r\n";
  peer->SendRaw(lines);
  ASSERT_TRUE(lf.log.WaitFor("Error sending message to server peer: send queue over 8388608 bytes",
                             std::chrono::seconds(10)));
  // What the kernel took still arrives; then the link is closed.
  EXPECT_TRUE(peer->WaitClosed(std::chrono::seconds(10)));
  EXPECT_EQ(lf.log.CountStarting("Error sending message to server peer"), 1u);
}

TEST(LinkProtocol, AHashedLinkPasswordIsVerifiedAsAHash) {
  std::string hash = CryptHash("$6$", kLinkPassword);
  ASSERT_FALSE(hash.empty());
  auto cfg = LinkTestConfig();
  cfg->Linking.Password = hash;
  LinkFixture lf(cfg);
  auto peer = lf.Introduced("peer");  // presents the plain password
  EXPECT_EQ(countMatching(lf.log, "Server " + kPeerAddress + " authenticated successfully"), 1u);
  auto wrong = lf.Peer();
  wrong->Send("PASS " + hash);  // the hash itself opens nothing
  EXPECT_TRUE(wrong->WaitClosed());
  EXPECT_TRUE(lf.log.WaitForCount("Invalid password from server 127.0.0.1:", 1));
}

TEST(LinkProtocol, AnEmptyLinkPasswordAdmitsNobody) {
  auto cfg = LinkTestConfig();
  cfg->Linking.Password = "";
  LinkFixture lf(cfg);
  auto peer = lf.Peer();
  peer->Send("PASS :");
  EXPECT_TRUE(peer->WaitClosed());
  EXPECT_TRUE(lf.log.WaitForCount("Invalid password from server 127.0.0.1:", 1));
}

// A connection that opens and closes the link port (a readiness probe) is
// logged with its address; one that never introduces itself is closed at the
// handshake deadline, PASS or not; an introduced peer stays.
TEST(LinkProtocol, APeerThatDoesNotIntroduceItselfInTimeIsClosed) {
  Timings t = FastTimings();
  t.linkHandshakeTimeout = Slow(std::chrono::milliseconds(300));
  LinkFixture lf(LinkTestConfig(), t);
  lf.Peer().reset();
  ASSERT_TRUE(lf.log.WaitForCount("Disconnected from server 127.0.0.1:", 1));
  EXPECT_EQ(countMatching(lf.log, "Read error from server " + kPeerAddress + ": EOF"), 1u);

  auto introduced = lf.Introduced("peer");
  auto silent = lf.Peer();
  auto passOnly = lf.Peer();
  passOnly->Send("PASS " + kLinkPassword);
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent->WaitClosed());
  EXPECT_TRUE(passOnly->WaitClosed());
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
  ASSERT_TRUE(lf.log.WaitForCount("Closing server connection from 127.0.0.1:", 2));
  std::string within = FormatDuration(t.linkHandshakeTimeout);
  EXPECT_EQ(countMatching(lf.log, "Closing server connection from " + kPeerAddress + ": no PASS and SERVER within " +
                                      within),
            2u);
  introduced->Send("PING :still");
  EXPECT_EQ(introduced->ReadLine().value_or(""), "PONG Solvane :still");
}

// Peers in handshake hold a bounded number of places; a connection past them
// is closed at once, and a run of refusals is logged once.
TEST(LinkProtocol, PeersInHandshakeAreCapped) {
  LinkFixture lf;
  auto introduced = lf.Introduced("peer");  // no longer in handshake
  std::vector<std::unique_ptr<TestClient>> waiting;
  for (size_t i = 0; i < kMaxHandshakingLinks; ++i) waiting.push_back(lf.Peer());
  ASSERT_TRUE(lf.log.WaitForCount("Handling incoming server connection from ", kMaxHandshakingLinks + 1));
  for (int i = 0; i < 3; ++i) {
    auto refused = lf.Peer();
    EXPECT_TRUE(refused->WaitClosed()) << i;
  }
  EXPECT_EQ(lf.log.CountStarting("Refusing server connection from 127.0.0.1:"), 1u);
  EXPECT_EQ(lf.log.CountStarting("Handling incoming server connection from "), kMaxHandshakingLinks + 1);
  // A place given back is taken again.
  waiting.front().reset();
  ASSERT_TRUE(lf.log.WaitForCount("Disconnected from server 127.0.0.1:", 1));
  auto later = lf.Introduced("later");
  EXPECT_TRUE(lf.log.Has("Taking server connections again: 3 refused"));
  introduced->Send("PING :still");
  EXPECT_EQ(introduced->ReadLine().value_or(""), "PONG Solvane :still");
}
