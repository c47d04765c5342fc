// Registration, the welcome burst and the connection commands over loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <thread>

#include "client.h"
#include "server_fixture.h"
#include "temp_dir.h"

using namespace solvane;
using namespace solvane::testing;

TEST(Registration, WelcomeBurstLineForLine) {
  ServerFixture f;
  auto c = f.Connect();
  c->Send("USER alice 0 * :Alice   Liddell");  // either order works
  c->Send("NICK alice");
  // Regular expressions, one for each line in the order of arrival, so the dots, plus signs and
  // parentheses that are meant literally are escaped.
  const char* want[] = {
      R"(:Solvane 001 alice :Welcome to Veldara, alice!alice@127\.0\.0\.1)",
      R"(:Solvane 002 alice :Your host is Solvane, running version 1\.0\.0)",
      R"(:Solvane 003 alice :This server was created recently)",
      R"(:Solvane 004 alice Solvane 1\.0\.0 iowsBGSx beIklmnpstqaohv)",
      R"(:Solvane 005 alice PREFIX=\(qaohv\)~&@%\+ CHANTYPES=# CHANMODES=beI,k,l,imnpst NETWORK=Veldara :are supported by this server)",
      R"(:Solvane 005 alice MAXCHANNELS=100 NICKLEN=30 TOPICLEN=307 :are supported by this server)",
      R"(:Solvane 005 alice MODES=20 STATUSMSG=~&@%\+ EXCEPTS=e INVEX=I CASEMAPPING=rfc1459 CHANNELLEN=32 MONITOR=100 BOT=B :are supported by this server)",
      R"(:Solvane 221 alice \+)",
      R"(:Solvane 378 alice alice :is connecting from 127\.0\.0\.1)",
      R"(:Solvane 251 alice :There are 1 users and 0 services on 1 servers)",
      R"(:Solvane 253 alice 0 :unknown connection\(s\))",
      R"(:Solvane 254 alice 1 :channels formed)",  // the auto-join channel
      R"(:Solvane 255 alice :I have 1 clients and 0 servers)",
      R"(:Solvane 375 alice :- Solvane Message of the Day -)",
      R"(:Solvane 372 alice :- Welcome to Solvane!)",
      R"(:Solvane 372 alice :- .+)",
      R"(:Solvane 372 alice :- Enjoy your stay on Veldara!)",
      R"(:Solvane 376 alice :End of /MOTD command)",
  };
  for (const char* pattern : want) {
    auto line = c->ReadLine();
    // Stops at the first missing line, because the next check dereferences it.
    ASSERT_TRUE(line) << "missing: " << pattern;
    EXPECT_TRUE(std::regex_match(*line, std::regex(pattern))) << *line << "\n  vs " << pattern;
  }
  // The burst ends at 376. Nothing follows it unasked, although 254 already counts a channel.
  EXPECT_TRUE(c->Quiet());
  // Looked up in capitals on purpose: the registry finds alice whatever the case.
  auto client = f.registry().GetClient("ALICE");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->Realname(), "Alice   Liddell");  // free text as sent
}

// The burst's texts follow a reload for every client that registers after
// it, on whichever loop it lands.
TEST(Registration, WelcomeBurstFollowsAReload) {
  TempDir dir;
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  ServerFixture f;
  std::vector<std::unique_ptr<TestClient>> before;
  for (int i = 0; i < 8; ++i) {
    before.push_back(f.Registered("before" + std::to_string(i)));
    ASSERT_TRUE(before.back());
  }
  auto cfg = TestConfig();
  cfg->Server.Version = "2.5.0";
  cfg->Server.Network = "Elsewhere";
  cfg->Limits.MaxNickLength = 20;
  cfg->MOTD = std::vector<std::string>{"Reloaded text"};
  ASSERT_EQ(SaveReloadConfig(*cfg), "");
  ASSERT_EQ(f.server().ReloadConfig(), std::nullopt);
  for (int i = 0; i < 8; ++i) {
    auto c = f.Connect();
    std::string nick = "after" + std::to_string(i);
    c->Send("NICK " + nick);
    c->Send("USER u 0 * :u");
    std::vector<std::string> burst = c->LinesUntil(":Solvane 376 " + nick + " :End of /MOTD command");
    auto has = [&](const std::string& text) {
      return std::find(burst.begin(), burst.end(), ":Solvane " + text) != burst.end();
    };
    EXPECT_TRUE(has("002 " + nick + " :Your host is Solvane, running version 2.5.0")) << nick;
    EXPECT_TRUE(has("004 " + nick + " Solvane 2.5.0 iowsBGSx beIklmnpstqaohv")) << nick;
    EXPECT_TRUE(has("005 " + nick +
                    " PREFIX=(qaohv)~&@%+ CHANTYPES=# CHANMODES=beI,k,l,imnpst NETWORK=Elsewhere :are supported by "
                    "this server"))
        << nick;
    EXPECT_TRUE(has("005 " + nick + " MAXCHANNELS=100 NICKLEN=20 TOPICLEN=307 :are supported by this server")) << nick;
    EXPECT_TRUE(has("372 " + nick + " :- Reloaded text")) << nick;
    EXPECT_EQ(std::count_if(burst.begin(), burst.end(), [](const std::string& l) { return l.find(" 372 ") != l.npos; }),
              1)
        << nick;
  }
  std::filesystem::current_path(cwd);
}

// USER keeps at most 32 bytes of the user name and 256 of the real name,
// cut on a character boundary: bans match them on every JOIN.
TEST(Registration, LongUserAndRealNamesAreCut) {
  ServerFixture f;
  auto c = f.Connect();
  // 31 + 2 = 33 bytes would pass the limit of 32, so the whole é has to go and 31 bytes remain,
  // not 32 with half a character.
  std::string user = std::string(31, 'u') + "\xC3\xA9" + std::string(500, 'v');  // é spans bytes 32 and 33
  // The same at the other limit: é would fill bytes 256 and 257, so the cut falls back to 255.
  std::string name = std::string(255, 'r') + "\xC3\xA9" + std::string(2000, 's');
  c->Send("NICK long");
  c->Send("USER " + user + " 0 * :" + name);
  // Waits for the end of the burst, so the record is complete before it is read.
  ASSERT_FALSE(c->Expect(":Solvane 376 long :End of /MOTD command").empty());
  auto client = f.registry().GetClient("long");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->User(), std::string(31, 'u'));
  EXPECT_EQ(client->Realname(), std::string(255, 'r'));
}

// Without a message of the day, 422 ends the burst: clients wait for 376 or
// 422 before they join their channels.
TEST(Registration, EmptyMotdEndsWith422) {
  auto cfg = TestConfig();
  cfg->MOTD = std::vector<std::string>{};
  // With no channel formed the burst has no 254 line, and 255 follows 253 directly below.
  cfg->Channels.AutoJoin = std::nullopt;
  ServerFixture f(cfg);
  auto c = f.Connect();
  c->Send("NICK bob");
  c->Send("USER bob 0 * :Bob");
  // Expect passes over the earlier lines of the burst and takes a regular expression, hence the
  // escaped parentheses.
  ASSERT_FALSE(c->Expect(":Solvane 253 bob 0 :unknown connection\\(s\\)").empty());
  EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane 255 bob :I have 1 clients and 0 servers");
  EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane 422 bob :MOTD File is missing");
  EXPECT_TRUE(c->Quiet());
}

TEST(Registration, NickErrors) {
  ServerFixture f;
  auto alice = f.Registered("Alice");
  ASSERT_TRUE(alice);
  auto c = f.Connect();
  // All cases run on one connection that has no nick yet, so the replies say "*". The long nick
  // has 31 bytes, one over the limit, and alice clashes with Alice because case is ignored.
  struct Case {
    const char* line;
    const char* reply;
  } cases[] = {
      {"NICK", ":Solvane 461 * NICK :Not enough parameters"},
      {"NICK 9lives", ":Solvane 432 * 9lives :Erroneous nickname"},
      {"NICK -dash", ":Solvane 432 * -dash :Erroneous nickname"},
      {"NICK a.b", ":Solvane 432 * a.b :Erroneous nickname"},
      {"NICK abcdefghijabcdefghijabcdefghijk", ":Solvane 432 * abcdefghijabcdefghijabcdefghijk :Erroneous nickname"},
      {"NICK alice", ":Solvane 433 * alice :Nickname is already in use"},
      {"USER x 0 *", ":Solvane 461 * USER :Not enough parameters"},
  };
  for (const auto& tc : cases) {
    c->Send(tc.line);
    EXPECT_EQ(c->ReadLine().value_or("<none>"), tc.reply) << tc.line;
  }
  // 30 bytes is the longest nick; a leading colon is dropped.
  c->Send("NICK :abcdefghijabcdefghijabcdefghij");
  // Registration still succeeds after all the refused commands: none of them left a nick or a user
  // name behind that blocks it.
  c->Send("USER u 0 * :r");
  EXPECT_FALSE(c->Expect(":Solvane 001 abcdefghijabcdefghijabcdefghij .*").empty());
  c->Send("USER u 0 * :r");
  EXPECT_FALSE(c->Expect(":Solvane 462 abcdefghijabcdefghijabcdefghij :You may not reregister").empty());
}

TEST(Registration, NickChangeOwnCaseAndEcho) {
  ServerFixture f;
  auto alice = f.Registered("Alice");
  ASSERT_TRUE(alice);
  // Only the case changes, so the new nick equals the client's own under the registry's comparison
  // and must not be refused as taken.
  alice->Send("NICK ALICE");
  EXPECT_EQ(alice->ReadLine().value_or(""), ":Alice!user@127.0.0.1 NICK :ALICE");
  alice->Send("NICK ALICE");  // the same nick in the same case: nothing happens
  EXPECT_TRUE(alice->Quiet());
  alice->Send("NICK b-1");
  // The prefix carries the nick held until now, which is how a receiver knows who was renamed.
  EXPECT_EQ(alice->ReadLine().value_or(""), ":ALICE!user@127.0.0.1 NICK :b-1");
  // The old nick is free again.
  auto other = f.Registered("alice");
  EXPECT_TRUE(other);
}

TEST(Registration, SimultaneousNickClaimsGiveOneWinner) {
  // Connections driven from several threads, released together, claim one
  // nick at once: first as the nick they register with, then, registered,
  // as a change. Exactly one wins each time and the others hear 433.
  constexpr int kClients = 16, kThreads = 4, kRounds = 6;
  ServerFixture f;
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(f.Connect());
    ASSERT_TRUE(clients.back()->Connected());
  }
  // Sends the lines on every connection at once; returns what each got.
  auto race = [&](const std::vector<std::string>& lines) {
    // Sized before the threads start. Each thread writes only its own slots, so no lock is needed,
    // and join() makes the results visible before they are returned.
    std::vector<std::vector<std::string>> replies(kClients);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // Each thread reports ready and then spins until go is set, so that no thread gets ahead
        // while others are still starting.
        ++ready;
        while (!go.load()) std::this_thread::yield();
        // Thread t drives clients t, t + 4, t + 8 and t + 12. It sends on all four before waiting
        // on any; a Barrier inside this loop would put their claims one after another.
        for (int i = t; i < kClients; i += kThreads) clients[i]->SendRaw(lines[i]);
        for (int i = t; i < kClients; i += kThreads) replies[i] = clients[i]->Barrier();
      });
    while (ready.load() < kThreads) std::this_thread::yield();
    go = true;
    for (auto& t : threads) t.join();
    return replies;
  };
  auto count = [](const std::vector<std::string>& lines, const std::string& text) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
  };
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // A new nick for each round, so nobody holds it when the race starts.
    std::string nick = "same" + std::to_string(round);
    // Round 0 registers everyone: the winner keeps the nick, the others take
    // one of their own after the race.
    std::vector<std::string> lines(kClients, "NICK " + nick + "\r\n");
    if (round == 0)
      for (auto& l : lines) l += "USER u 0 * :r\r\n";
    auto replies = race(lines);
    int winner = -1, refused = 0;
    for (int i = 0; i < kClients; ++i) {
      // A win shows as a 001 naming the nick in round 0, and as the client's own NICK line in the
      // later rounds.
      bool won = round == 0 ? count(replies[i], " 001 " + nick + " ") == 1
                            : count(replies[i], " NICK :" + nick) == 1;
      if (count(replies[i], " 433 ") == 1 && !won) ++refused;
      if (won) {
        EXPECT_EQ(winner, -1) << "second winner: " << i;
        winner = i;
      }
    }
    EXPECT_NE(winner, -1);
    EXPECT_EQ(refused, kClients - 1);
    auto holder = f.registry().GetClient(nick);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->Nick(), nick);
    if (round == 0) {
      // The losers of round 0 have sent USER but have no nick, so this NICK completes their
      // registration. Waiting for 376 keeps the burst out of the next round's replies.
      for (int i = 0; i < kClients; ++i) {
        if (i == winner) continue;
        clients[i]->Send("NICK own" + std::to_string(i));
        ASSERT_FALSE(clients[i]->Expect(":Solvane 376 own" + std::to_string(i) + " .*").empty());
      }
    }
  }
  // All 16 must still be connected after six rounds: losing a claim must not drop anyone.
  EXPECT_EQ(f.registry().GetCounts().clients, kClients);
}

TEST(Registration, PingPongAndUnknownCommands) {
  ServerFixture f;
  auto c = f.Connect();
  c->Send("PING :LAG12345");
  EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane PONG Solvane :LAG12345");
  c->Send("PING");
  EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane 409 * :No origin specified");
  // PONG gets no answer, so the next line read has to be the 421 for FOO.
  c->Send("PONG :abc");
  c->Send("FOO bar");
  EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane 421 * FOO :Unknown command");
  // A prefix sent by a client is not skipped: ":me" is itself taken as the command and comes back
  // in capitals.
  c->Send(":me PRIVMSG #a :hi");
  EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane 421 * :ME :Unknown command");
  c->Send("PASS secret");
  EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane 421 * PASS :Unknown command");
  // Command names match in either case, while the parameter is returned as sent.
  c->Send("ping :lower");
  EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane PONG Solvane :lower");
}

TEST(Registration, TagPrefixes) {
  ServerFixture f;
  auto c = f.Connect();
  c->Send("@time=x;+x/a=b PING :x");
  EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane PONG Solvane :x");
  // Once the tags are removed, these three lines hold no command and must be ignored without even
  // a 421.
  c->Send("@only-tags");
  c->Send("@a=b :");
  c->Send("@a=b    ");
  EXPECT_TRUE(c->Quiet());
}

TEST(Registration, QuitAnswersErrorThenCloses) {
  ServerFixture f;
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"QUIT :bye", "ERROR :Closing link: (user@127.0.0.1) [Quit: bye]"},
      {"QUIT", "ERROR :Closing link: (user@127.0.0.1) [Quit: Client quit]"},
  };
  // Both cases register the same nick, so the second works only if the first has released it.
  for (const auto& tc : cases) {
    auto c = f.Registered("quitter");
    ASSERT_TRUE(c);
    ASSERT_TRUE(f.WaitForClients(1));
    c->Send(tc.line);
    EXPECT_EQ(c->ReadLine().value_or(""), tc.error);
    EXPECT_TRUE(c->WaitClosed());
    EXPECT_TRUE(c->Skipped().empty());
    // The record and the nick are checked separately; both must be gone once the connection has
    // closed.
    EXPECT_TRUE(f.WaitForClients(0));
    EXPECT_FALSE(f.registry().IsNickInUse("quitter"));
  }
}
