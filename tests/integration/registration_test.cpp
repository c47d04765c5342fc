// Registration, the welcome burst and the connection commands over loopback.
#include <gtest/gtest.h>

#include "client.h"
#include "server_fixture.h"

using namespace solvane;
using namespace solvane::testing;

TEST(Registration, WelcomeBurstLineForLine) {
  ServerFixture f;
  auto c = f.Connect();
  c->Send("USER alice 0 * :Alice   Liddell");  // either order works
  c->Send("NICK alice");
  const char* want[] = {
      R"(:Solvane 001 alice Welcome to Veldara, alice!alice@127\.0\.0\.1)",
      R"(:Solvane 002 alice Your host is Solvane, running version 1\.0\.0)",
      R"(:Solvane 003 alice This server was created recently)",
      R"(:Solvane 004 alice Solvane 1\.0\.0 iowsBGSx beIklmnpstqaohv)",
      R"(:Solvane 005 alice PREFIX=\(qaohv\)~&@%\+ CHANTYPES=# CHANMODES=beI,k,l,imnpst NETWORK=Veldara :are supported by this server)",
      R"(:Solvane 005 alice MAXCHANNELS=100 NICKLEN=30 TOPICLEN=307 :are supported by this server)",
      R"(:Solvane 005 alice MODES=20 STATUSMSG=~&@%\+ EXCEPTS=e INVEX=I CASEMAPPING=rfc1459 CHANNELLEN=32 MONITOR=100 :are supported by this server)",
      R"(:Solvane 221 alice \+)",
      R"(:Solvane 378 alice alice :is connecting from 127\.0\.0\.1)",
      R"(:Solvane 251 alice There are 1 users and 0 services on 1 servers)",
      R"(:Solvane 253 alice 0 :unknown connection\(s\))",
      R"(:Solvane 254 alice 1 :channels formed)",  // the auto-join channel
      R"(:Solvane 255 alice I have 1 clients and 0 servers)",
      R"(:Solvane 375 alice - Solvane Message of the Day -)",
      R"(:Solvane 372 alice - Welcome to Solvane!)",
      R"(:Solvane 372 alice - .+)",
      R"(:Solvane 372 alice - Enjoy your stay on Veldara!)",
      R"(:Solvane 376 alice End of /MOTD command)",
  };
  for (const char* pattern : want) {
    auto line = c->ReadLine();
    ASSERT_TRUE(line) << "missing: " << pattern;
    EXPECT_TRUE(std::regex_match(*line, std::regex(pattern))) << *line << "\n  vs " << pattern;
  }
  EXPECT_TRUE(c->Quiet());
  auto client = f.server().GetClient("ALICE");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->Realname(), "Alice Liddell");
}

// USER keeps at most 32 bytes of the user name and 256 of the real name,
// cut on a character boundary: bans match them on every JOIN.
TEST(Registration, LongUserAndRealNamesAreCut) {
  ServerFixture f;
  auto c = f.Connect();
  std::string user = std::string(31, 'u') + "\xC3\xA9" + std::string(500, 'v');  // é spans bytes 32 and 33
  std::string name = std::string(255, 'r') + "\xC3\xA9" + std::string(2000, 's');
  c->Send("NICK long");
  c->Send("USER " + user + " 0 * :" + name);
  ASSERT_FALSE(c->Expect(":Solvane 376 long End of /MOTD command").empty());
  auto client = f.server().GetClient("long");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->User(), std::string(31, 'u'));
  EXPECT_EQ(client->Realname(), std::string(255, 'r'));
}

TEST(Registration, EmptyMotdAndNoChannelsOmitTheirLines) {
  auto cfg = TestConfig();
  cfg->MOTD = std::vector<std::string>{};
  cfg->Channels.AutoJoin = std::nullopt;
  ServerFixture f(cfg);
  auto c = f.Connect();
  c->Send("NICK bob");
  c->Send("USER bob 0 * :Bob");
  ASSERT_FALSE(c->Expect(":Solvane 253 bob 0 :unknown connection\\(s\\)").empty());
  EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane 255 bob I have 1 clients and 0 servers");
  EXPECT_TRUE(c->Quiet());
}

TEST(Registration, NickErrors) {
  ServerFixture f;
  auto alice = f.Registered("Alice");
  ASSERT_TRUE(alice);
  auto c = f.Connect();
  struct Case {
    const char* line;
    const char* reply;
  } cases[] = {
      {"NICK", ":Solvane 461  NICK :Not enough parameters"},
      {"NICK 9lives", ":Solvane 432  9lives :Erroneous nickname"},
      {"NICK -dash", ":Solvane 432  -dash :Erroneous nickname"},
      {"NICK a.b", ":Solvane 432  a.b :Erroneous nickname"},
      {"NICK abcdefghijabcdefghijabcdefghijk", ":Solvane 432  abcdefghijabcdefghijabcdefghijk :Erroneous nickname"},
      {"NICK alice", ":Solvane 433  alice :Nickname is already in use"},
      {"USER x 0 *", ":Solvane 461  USER :Not enough parameters"},
  };
  for (const auto& tc : cases) {
    c->Send(tc.line);
    EXPECT_EQ(c->ReadLine().value_or("<none>"), tc.reply) << tc.line;
  }
  // 30 bytes is the longest nick; a leading colon is dropped.
  c->Send("NICK :abcdefghijabcdefghijabcdefghij");
  c->Send("USER u 0 * :r");
  EXPECT_FALSE(c->Expect(":Solvane 001 abcdefghijabcdefghijabcdefghij .*").empty());
  c->Send("USER u 0 * :r");
  EXPECT_FALSE(c->Expect(":Solvane 462 abcdefghijabcdefghijabcdefghij :You may not reregister").empty());
}

TEST(Registration, NickChangeOwnCaseAndEcho) {
  ServerFixture f;
  auto alice = f.Registered("Alice");
  ASSERT_TRUE(alice);
  alice->Send("NICK ALICE");
  EXPECT_EQ(alice->ReadLine().value_or(""), ":Alice!user@127.0.0.1 NICK :ALICE");
  alice->Send("NICK ALICE");
  EXPECT_EQ(alice->ReadLine().value_or(""), ":ALICE!user@127.0.0.1 NICK :ALICE");
  alice->Send("NICK b-1");
  EXPECT_EQ(alice->ReadLine().value_or(""), ":ALICE!user@127.0.0.1 NICK :b-1");
  // The old nick is free again.
  auto other = f.Registered("alice");
  EXPECT_TRUE(other);
}

TEST(Registration, SimultaneousNickClaimsGiveOneWinner) {
  ServerFixture f;
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 20; ++i) clients.push_back(f.Connect());
  for (auto& c : clients) c->Send("NICK same");
  int taken = 0, refused = 0;
  for (auto& c : clients) {
    c->Send("PING :x");
    auto line = c->Expect(":Solvane PONG Solvane :x");
    ASSERT_FALSE(line.empty());
    bool inUse = false;
    for (const auto& s : c->Skipped()) inUse = inUse || s.find(" 433 ") != std::string::npos;
    inUse ? ++refused : ++taken;
  }
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(refused, 19);
}

TEST(Registration, PingPongAndUnknownCommands) {
  ServerFixture f;
  auto c = f.Connect();
  c->Send("PING :LAG12345");
  EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane PONG Solvane :LAG12345");
  c->Send("PING");  // no token: no reply
  c->Send("PONG :abc");
  c->Send("FOO bar");
  EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane 421  FOO :Unknown command");
  c->Send(":me PRIVMSG #a :hi");
  EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane 421  :ME :Unknown command");
  c->Send("PASS secret");
  EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane 421  PASS :Unknown command");
  c->Send("ping :lower");
  EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane PONG Solvane :lower");
}

TEST(Registration, TagPrefixes) {
  ServerFixture f;
  auto c = f.Connect();
  c->Send("@time=x;+x/a=b PING :x");
  EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane PONG Solvane :x");
  c->Send("@only-tags");
  c->Send("@a=b :");
  c->Send("@a=b    ");
  EXPECT_TRUE(c->Quiet());
}

TEST(Registration, QuitClosesWithoutEcho) {
  ServerFixture f;
  auto c = f.Registered("quitter");
  ASSERT_TRUE(c);
  ASSERT_TRUE(f.WaitForClients(1));
  c->Send("QUIT :bye  now");
  EXPECT_TRUE(c->WaitClosed());
  EXPECT_TRUE(c->Skipped().empty());
  EXPECT_TRUE(f.WaitForClients(0));
  EXPECT_FALSE(f.server().IsNickInUse("quitter"));
}
