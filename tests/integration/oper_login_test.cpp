// OPER from the main configuration and the operator-classes file, and the
// server notice letters it hands out.
#include <gtest/gtest.h>

#include "client.h"
#include "log_capture.h"
#include "oper_fixture.h"
#include "server_fixture.h"
#include "slowdown.h"
#include "temp_dir.h"

using namespace solvane;
using namespace solvane::testing;

namespace {

// An operator-classes file: "alice" has a wrong password here but a right
// one in the main configuration; "carol" appears twice.
const char* kClassesFile = R"({
  "classes": [
    {"name": "netadmin", "description": "Network Administrator", "symbol": "@", "permissions": ["die"]},
    {"name": "helper", "description": "Helpers", "symbol": "%"}
  ],
  "opers": [
    {"name": "alice", "password": "not-this", "host": "*@*", "class": "netadmin"},
    {"name": "bob", "password": "bobpw", "host": "*@*", "class": "missing"},
    {"name": "carol", "password": "c1", "host": "*@*", "class": "netadmin"},
    {"name": "carol", "password": "c2", "host": "*@*", "class": "netadmin"},
    {"name": "dave", "password": "dpw", "host": "*@10.0.0.0/8", "class": "netadmin"}
  ]
})";

std::shared_ptr<Config> classesConfig(const TempDir& dir, bool enable) {
  auto cfg = OperTestConfig();
  dir.Write("opers.json", kClassesFile);
  cfg->OperConfig = {.ConfigFile = dir.File("opers.json"), .Enable = enable};
  cfg->Opers->push_back({.Name = "alice", .Password = "alicepw", .Host = "*@*", .Class = "helper"});
  return cfg;
}

std::vector<std::string> loginLines(const std::string& nick, const std::string& suffix, const std::string& symbol) {
  return {
      ":Solvane 381 " + nick + " :You are now an IRC operator" + suffix,
      ":Solvane 008 " + nick + " +cos :Server notice mask",
      ":" + nick + " MODE " + nick + " :+osw",
      ":Solvane NOTICE " + nick + " :*** " + symbol + nick + " (user@127.0.0.1) is now an IRC operator" + suffix,
  };
}

}  // namespace

TEST(OperLogin, DefaultAdminEntryFromLoopback) {
  ServerFixture f;  // the default "admin" entry: yescrypt hash, host *@localhost
  auto c = f.Registered("boss");
  ASSERT_TRUE(c);
  c->Send("OPER admin pumpkins");
  auto want = loginLines("boss", "", "*");
  EXPECT_EQ(c->ReadLine(std::chrono::milliseconds(5000)).value_or(""), want[0]);  // the hash takes a while
  EXPECT_EQ(ReadLines(*c, 3), std::vector<std::string>(want.begin() + 1, want.end()));
  EXPECT_TRUE(c->Quiet());
  auto client = f.registry().GetClient("boss");
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->IsOper());
  EXPECT_EQ(client->OperClass(), "admin");
  EXPECT_EQ(client->GetModes(), "+osw");
  EXPECT_EQ(client->GetSnomasks(), "+cos");
  EXPECT_EQ(f.registry().GetCounts().opers, 1);
}

TEST(OperLogin, RefusalsAndTheirTexts) {
  ServerFixture f(OperTestConfig());
  auto c = f.Registered("eve");
  ASSERT_TRUE(c);
  struct Case {
    const char* line;
    const char* reply;
  } cases[] = {
      {"OPER", ":Solvane 461 eve OPER :Not enough parameters"},
      {"OPER op", ":Solvane 461 eve OPER :Not enough parameters"},
      {"OPER op wrong", ":Solvane 464 eve :Password incorrect"},
      {"OPER op SECRET", ":Solvane 464 eve :Password incorrect"},
      {"OPER OP secret", ":Solvane 464 eve :Password incorrect"},
      {"OPER nobody secret", ":Solvane 464 eve :Password incorrect"},
      {"OPER admin pumpkins", ":Solvane 464 eve :Password incorrect"},  // not in this configuration
  };
  for (const auto& tc : cases) {
    c->Send(tc.line);
    EXPECT_EQ(c->ReadLine().value_or("<none>"), tc.reply) << tc.line;
  }
  EXPECT_TRUE(c->Quiet());
  EXPECT_FALSE(f.registry().GetClient("eve")->IsOper());

  auto off = OperTestConfig();
  off->Features.EnableOper = false;
  ServerFixture g(off);
  auto d = g.Registered("eve");
  ASSERT_TRUE(d);
  d->Send("OPER op secret");
  EXPECT_EQ(d->ReadLine().value_or(""), ":Solvane 491 eve :O-lines are disabled");
  d->Send("OPER op");  // the word count comes first
  EXPECT_EQ(d->ReadLine().value_or(""), ":Solvane 461 eve OPER :Not enough parameters");
}

TEST(OperLogin, HostRulesOfTheMainConfiguration) {
  auto cfg = OperTestConfig();
  cfg->Opers->push_back({.Name = "local", .Password = "pw", .Host = "*@localhost", .Class = "c"});
  cfg->Opers->push_back({.Name = "mask", .Password = "pw", .Host = "*@127.0.0.1", .Class = "c"});
  cfg->Opers->push_back({.Name = "mask", .Password = "pw", .Host = "user@*", .Class = "c"});
  ServerFixture f(cfg);
  auto c = f.Registered("u1");
  ASSERT_TRUE(c);
  c->Send("OPER mask pw");
  EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane 464 u1 :Password incorrect");
  EXPECT_TRUE(OperUp(*c, "u1", "local", "pw"));
  EXPECT_EQ(f.registry().GetClient("u1")->OperClass(), "c");
}

TEST(OperLogin, CheckedAgainstTheConnectionAddressNotTheShownHost) {
  auto cfg = OperTestConfig();
  cfg->Opers->push_back({.Name = "local", .Password = "pw", .Host = "*@localhost", .Class = "c"});
  ServerFixture f(cfg);
  auto c = f.Registered("u1");
  ASSERT_TRUE(c);
  // A changed host text (as CHGHOST leaves it) neither grants nor removes
  // the loopback admission.
  f.registry().GetClient("u1")->SetHost("remote.example.net");
  c->Send("OPER local pw");
  EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane 381 u1 :You are now an IRC operator");
}

TEST(OperLogin, RefusedBeforeRegistrationRepeatedAfter) {
  ServerFixture f(OperTestConfig());
  auto c = f.Connect();
  c->Send("OPER op secret");
  c->Send("OPER");
  EXPECT_EQ(ReadLines(*c, 2), std::vector<std::string>(2, ":Solvane 451 * :You have not registered"));
  ASSERT_TRUE(c->Register("late"));
  EXPECT_TRUE(c->Quiet());  // no connect notice: it is no operator
  EXPECT_FALSE(f.registry().GetClient("late")->IsOper());
  c->Send("OPER op secret");
  EXPECT_EQ(ReadLines(*c, 4), loginLines("late", "", "*"));
  // A repeated OPER runs the whole announcement again, with the new class.
  c->Send("OPER op2 secret2");
  EXPECT_EQ(ReadLines(*c, 4), loginLines("late", "", "*"));
  EXPECT_EQ(f.registry().GetClient("late")->OperClass(), "helper");
}

TEST(OperLogin, FailedAttemptsAreLoggedNoticedAndSlowed) {
  LogCapture log;
  auto t = FastTimings();
  t.operRetryDelay = Slow(std::chrono::milliseconds(100));
  ServerFixture f(OperTestConfig(), t);
  auto watcher = f.Registered("watcher");
  ASSERT_TRUE(watcher && OperUp(*watcher, "watcher"));
  auto eve = f.Registered("eve");
  ASSERT_TRUE(eve);
  Drain(*watcher);
  // Three failures pass at once; the fourth waits the delay, the fifth twice
  // that; the right password still works afterwards, after four times it.
  auto sent = std::chrono::steady_clock::now();
  eve->SendRaw("OPER op bad1\r\nOPER op bad2\r\nOPER op bad3\r\nOPER op bad4\r\nOPER op bad5\r\n"
               "PING :between\r\nOPER op secret\r\n");
  auto replies = ReadLines(*eve, 6);
  auto took = std::chrono::steady_clock::now() - sent;
  std::vector<std::string> want(5, ":Solvane 464 eve :Password incorrect");
  want.push_back(":Solvane PONG Solvane :between");  // lines are answered in order
  EXPECT_EQ(replies, want);
  EXPECT_GE(took, 3 * t.operRetryDelay);
  EXPECT_EQ(ReadLines(*eve, 4), loginLines("eve", "", "*"));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 7 * t.operRetryDelay);

  std::vector<std::string> notices(5, ":Solvane NOTICE watcher :*** Failed OPER attempt by eve (user@127.0.0.1) as op");
  notices.push_back(":Solvane NOTICE watcher :*** *eve (user@127.0.0.1) is now an IRC operator");
  EXPECT_EQ(ReadLines(*watcher, 6), notices);
  EXPECT_EQ(log.CountStarting("Failed OPER attempt by eve@127.0.0.1["), 5u);
  auto messages = log.Messages();
  EXPECT_NE(std::find_if(messages.begin(), messages.end(),
                         [](const std::string& m) { return m.ends_with("] as op (5 on this connection)"); }),
            messages.end());
}

// Password guesses, unregistered or spread over many connections, leave
// the I/O threads to everyone else.
TEST(OperLogin, GuessesDoNotDelayOtherUsers) {
  ServerFixture f;  // the default "admin" entry: a yescrypt hash
  std::vector<std::unique_ptr<TestClient>> early, guessers;
  for (int i = 0; i < 3; ++i) early.push_back(f.Connect());
  for (int i = 0; i < 12; ++i) {
    guessers.push_back(f.Registered("guess" + std::to_string(i)));
    ASSERT_TRUE(guessers.back());
  }
  std::string burst;
  for (int i = 0; i < 200; ++i) burst += "OPER admin guess" + std::to_string(i) + "\r\n";
  for (auto& c : early) c->SendRaw(burst);
  for (auto& c : guessers) c->SendRaw("OPER admin wrong1\r\nOPER admin wrong2\r\nOPER admin wrong3\r\n");

  auto began = std::chrono::steady_clock::now();
  auto fresh = f.Registered("fresh");
  auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(fresh);
  EXPECT_LT(took, Slow(std::chrono::milliseconds(500)));
  for (auto& c : early)
    EXPECT_EQ(ReadLines(*c, 200), std::vector<std::string>(200, ":Solvane 451 * :You have not registered"));
  for (size_t i = 0; i < guessers.size(); ++i) {
    std::string nick = "guess" + std::to_string(i);
    EXPECT_EQ(ReadLines(*guessers[i], 3),
              std::vector<std::string>(3, ":Solvane 464 " + nick + " :Password incorrect"));
  }
}

TEST(OperLogin, OperatorClassesFileFirstThenMainConfiguration) {
  TempDir dir;
  ServerFixture f(classesConfig(dir, true));
  struct Case {
    const char* nick;
    const char* oper;
    const char* password;
    const char* suffix;  // empty: refused with 464
    const char* symbol;
    const char* operClass;
  } cases[] = {
      // The file entry's password is wrong: the main entry still admits,
      // and its class is described from the file.
      {"a", "alice", "alicepw", " (Helpers)", "%", "helper"},
      {"b", "alice", "not-this", " (Network Administrator)", "@", "netadmin"},
      // A class missing from the file: no suffix, the default symbol.
      {"c", "bob", "bobpw", "", "*", "missing"},
      {"d", "carol", "c1", " (Network Administrator)", "@", "netadmin"},
      // Only the first file entry with a name counts.
      {"e", "carol", "c2", nullptr, "", ""},
      // A real host mask never admits.
      {"g", "dave", "dpw", nullptr, "", ""},
      // Main entries still work and get the file's class description.
      {"h", "op", "secret", " (Network Administrator)", "@", "netadmin"},
  };
  // Every client stays connected: an operator leaving would send the next
  // one its disconnect notice.
  std::vector<std::unique_ptr<TestClient>> clients;
  for (const auto& tc : cases) {
    clients.push_back(f.Registered(tc.nick));
    auto& c = clients.back();
    ASSERT_TRUE(c);
    c->Send(std::string("OPER ") + tc.oper + " " + tc.password);
    if (!tc.suffix) {
      EXPECT_EQ(c->ReadLine().value_or(""), std::string(":Solvane 464 ") + tc.nick + " :Password incorrect");
    } else {
      EXPECT_EQ(ReadLines(*c, 4), loginLines(tc.nick, tc.suffix, tc.symbol)) << tc.oper;
      EXPECT_EQ(f.registry().GetClient(tc.nick)->OperClass(), tc.operClass);
    }
    EXPECT_TRUE(c->Quiet()) << tc.oper;
  }
}

TEST(OperLogin, FileDisabledOrUnreadableFallsBackQuietly) {
  TempDir dir;
  ServerFixture off(classesConfig(dir, false));
  auto a = off.Registered("a");
  ASSERT_TRUE(a);
  a->Send("OPER alice alicepw");
  EXPECT_EQ(ReadLines(*a, 4), loginLines("a", "", "*"));
  a->Send("OPER carol c1");  // file entries are not consulted
  EXPECT_EQ(a->ReadLine().value_or(""), ":Solvane 464 a :Password incorrect");
  // a holds o itself now, so it hears of its own failure.
  EXPECT_EQ(a->ReadLine().value_or(""), ":Solvane NOTICE a :*** Failed OPER attempt by a (user@127.0.0.1) as carol");

  auto broken = classesConfig(dir, true);
  dir.Write("opers.json", "{ not json");
  ServerFixture f(broken);
  auto b = f.Registered("b");
  ASSERT_TRUE(b);
  b->Send("OPER alice alicepw");
  EXPECT_EQ(ReadLines(*b, 4), loginLines("b", "", "*"));
  b->Send("OPER carol c1");
  EXPECT_EQ(b->ReadLine().value_or(""), ":Solvane 464 b :Password incorrect");
  EXPECT_EQ(b->ReadLine().value_or(""), ":Solvane NOTICE b :*** Failed OPER attempt by b (user@127.0.0.1) as carol");
}

TEST(ServerNotices, OperLettersAreCosUntilSnomaskAddsMore) {
  ServerFixture f(OperTestConfig());
  auto watcher = f.Registered("watcher");
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(OperUp(*watcher, "watcher"));

  // c: connections.
  auto joe = f.Registered("joe");
  ASSERT_TRUE(joe);
  EXPECT_EQ(watcher->ReadLine().value_or(""), ":Solvane NOTICE watcher :*** Client connect: joe (user@127.0.0.1)");
  // n: not held yet.
  joe->Send("NICK joe2");
  ASSERT_EQ(joe->ReadLine().value_or(""), ":joe!user@127.0.0.1 NICK :joe2");
  EXPECT_TRUE(joe->Quiet());
  EXPECT_TRUE(watcher->Quiet());
  // o: operator logins.
  ASSERT_TRUE(OperUp(*joe, "joe2", "op2", "secret2"));
  EXPECT_EQ(watcher->ReadLine().value_or(""),
            ":Solvane NOTICE watcher :*** *joe2 (user@127.0.0.1) is now an IRC operator");
  // s: administration.
  joe->Send("GLOBALNOTICE hi");
  EXPECT_EQ(watcher->ReadLine().value_or(""), ":Solvane NOTICE watcher :[GLOBAL] hi");
  EXPECT_EQ(watcher->ReadLine().value_or(""), ":Solvane NOTICE watcher :*** Global notice from joe2: hi");
  // x: not held yet.
  ASSERT_TRUE(JoinMore(*joe, "joe2", "#q"));
  joe->Send("MODE #q +b ~q:someone");
  ASSERT_EQ(joe->ReadLine().value_or(""), ":joe2!user@127.0.0.1 MODE #q +b ~q:someone!*@*");
  EXPECT_TRUE(joe->Quiet());
  EXPECT_TRUE(watcher->Quiet());

  watcher->Send("SNOMASK +nx-c");
  EXPECT_EQ(watcher->ReadLine().value_or(""), ":Solvane 008 watcher +nosx :Server notice mask");
  joe->Send("NICK joe3");
  EXPECT_EQ(watcher->ReadLine().value_or(""), ":Solvane NOTICE watcher :*** Nick change: joe2 -> joe3 (user@127.0.0.1)");
  joe->Send("MODE #q -b ~q:someone");
  EXPECT_EQ(watcher->ReadLine().value_or(""), ":Solvane NOTICE watcher :*** joe3 removed quiet ban someone!*@* on #q");
  auto kim = f.Registered("kim");
  ASSERT_TRUE(kim);
  EXPECT_TRUE(kim->Quiet());  // the connect notice follows the welcome burst
  EXPECT_TRUE(watcher->Quiet());  // no c any more
  // An operator whose mask is empty gets nothing at all.
  watcher->Send("SNOMASK -nosx");
  EXPECT_EQ(watcher->ReadLine().value_or(""), ":Solvane 008 watcher + :Server notice mask");
  joe->Send("NICK joe4");
  joe->Send("GLOBALNOTICE again");
  EXPECT_EQ(watcher->ReadLine().value_or(""), ":Solvane NOTICE watcher :[GLOBAL] again");
  joe->Barrier();  // joe's lines are handled: their notices are queued
  EXPECT_TRUE(watcher->Quiet());
}
