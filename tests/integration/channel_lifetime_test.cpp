// How members leave: QUIT, and connections that end without it (closed
// socket, flood, write failure, read deadline, forced disconnects); every
// way out dropping an emptied channel; and channels under concurrent JOIN,
// PART, WHO and forced renames.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "channel.h"
#include "channel_helpers.h"
#include "client.h"
#include "oper_fixture.h"
#include "process_runner.h"
#include "slowdown.h"

using namespace solvane;
using namespace solvane::testing;
using namespace std::chrono_literals;

using Lines = std::vector<std::string>;
using Set = std::set<std::string>;

namespace {

// alice and bob share #one and #two.
struct Pair {
  std::unique_ptr<TestClient> alice, bob;
};

Pair sharedPair(ServerFixture& f) {
  Pair p{JoinedClient(f, "alice", "#one"), JoinedClient(f, "bob", "#one")};
  if (!p.alice || !p.bob || !JoinMore(*p.alice, "alice", "#two") || !JoinMore(*p.bob, "bob", "#two")) return {};
  ReadThrough(*p.alice, ":bob!user@127.0.0.1 JOIN :#two");
  return p;
}

// bob has gone: alice, sharing two channels with bob, saw one QUIT and
// nothing more, and no channel or registry entry still holds bob.
void expectGone(ServerFixture& f, TestClient& alice, const std::string& reason) {
  std::string quit = ":bob!user@127.0.0.1 QUIT :" + reason;
  EXPECT_EQ(alice.Expect(":bob!.*", 3000ms), quit) << "skipped " << alice.Skipped().size();
  // bob leaves the registry after its channels: once it is out, whatever
  // its cleanup sent alice is queued before her barrier.
  EXPECT_TRUE(f.WaitForClients(1));
  EXPECT_TRUE(alice.Quiet());
  for (const char* name : {"#one", "#two"}) {
    auto channel = f.registry().GetChannel(name);
    ASSERT_TRUE(channel) << name;
    EXPECT_FALSE(channel->HasNick("bob")) << name;
    EXPECT_EQ(channel->GetClientCount(), 1u) << name;
  }
  alice.Send("NAMES #one");
  EXPECT_EQ(alice.ReadLine().value_or(""), ":Solvane 353 alice = #one :@alice");
}

}  // namespace

TEST(Departure, QuitCommandReachesEachSharedMemberOnce) {
  ServerFixture f;
  auto p = sharedPair(f);
  ASSERT_TRUE(p.alice);
  p.bob->Send("QUIT :gone   for now");
  EXPECT_EQ(p.bob->ReadLine().value_or(""), "ERROR :Closing link: (user@127.0.0.1) [Quit: gone   for now]");
  EXPECT_TRUE(p.bob->WaitClosed());
  EXPECT_TRUE(p.bob->Skipped().empty());  // no echo
  expectGone(f, *p.alice, "gone   for now");
}

TEST(Departure, ClosedSocketIsAnnouncedAsConnectionClosed) {
  ServerFixture f;
  auto p = sharedPair(f);
  ASSERT_TRUE(p.alice);
  p.bob->Close();
  expectGone(f, *p.alice, "Connection closed");
}

TEST(Departure, FloodIsAnnouncedAsExcessFlood) {
  ServerFixture f;
  auto p = sharedPair(f);
  ASSERT_TRUE(p.alice);
  for (int i = 0; i < 61; ++i) p.bob->Send("PONG :x");
  EXPECT_FALSE(p.bob->Expect("ERROR :Excess Flood").empty());
  expectGone(f, *p.alice, "Excess Flood");
}

TEST(Departure, SendQueueOverflowIsAnnouncedAsWriteError) {
  ServerFixture f;
  auto p = sharedPair(f);
  ASSERT_TRUE(p.alice);
  // bob stops reading; what the server queues for it outgrows the socket
  // buffers and then the send-queue cap.
  auto bob = f.registry().GetClient("bob");
  std::string filler(1000, 'x');
  for (int i = 0; i < 40000 && bob->IsConnected(); ++i) bob->SendMessage(filler);
  // Queued on bob's own loop, which may still be working through them.
  EXPECT_TRUE(WaitUntil([&] { return !bob->IsConnected(); }, Slow(5s)));
  expectGone(f, *p.alice, "Write error");
}

TEST(Departure, ReadDeadlineIsAnnouncedAsReadError) {
  auto t = FastTimings();
  t.readTimeoutRegistered = Slow(500ms);
  ServerFixture f(TestConfig(), t);
  auto p = sharedPair(f);
  ASSERT_TRUE(p.alice);
  // alice keeps her own session alive; bob says nothing.
  // Each PING's PONG is read before the next, so the QUIT can land before or
  // after it and nothing is left unread behind it.
  std::string quit;
  for (int i = 0; i < 40 && quit.empty(); ++i) {
    std::string token = "alive-" + std::to_string(i);
    p.alice->Send("PING :" + token);
    ASSERT_FALSE(p.alice->Expect(":Solvane PONG Solvane :" + token).empty());
    for (const auto& line : p.alice->Skipped())
      if (line.rfind(":bob!", 0) == 0) quit = line;
    if (quit.empty()) quit = p.alice->Expect(":bob!.*", 100ms);
  }
  EXPECT_EQ(quit, ":bob!user@127.0.0.1 QUIT :Read error");
  EXPECT_TRUE(f.WaitForClients(1));
  EXPECT_TRUE(p.alice->Quiet());  // once, for both shared channels
}

TEST(Departure, ForcedDisconnectsCarryTheErrorText) {
  for (const char* reason : {"Server shutdown", "Connection health check failed", "Killed (op (why))"}) {
    ServerFixture f;
    auto p = sharedPair(f);
    ASSERT_TRUE(p.alice);
    f.registry().GetClient("bob")->ForceDisconnect(reason);
    EXPECT_EQ(p.bob->ReadLine().value_or(""), std::string("ERROR :") + reason);
    expectGone(f, *p.alice, reason);
  }
}

TEST(Departure, LastMemberLeavingDropsTheChannel) {
  ServerFixture f;
  auto alice = JoinedClient(f, "alice", "#last");
  ASSERT_TRUE(alice);
  ASSERT_TRUE(f.registry().GetChannel("#last"));
  alice->Close();
  ASSERT_TRUE(f.WaitForClients(0));
  auto deadline = std::chrono::steady_clock::now() + Slow(2s);
  while (f.registry().GetChannel("#last") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(f.registry().GetChannel("#last"));
}

TEST(Departure, EveryWayOutDropsAnEmptiedChannel) {
  // alice, the only member of #t (with a topic, a ban and mode s), leaves
  // it: the registry drops it with its state, and the next JOIN creates it
  // afresh. boss is an IRC operator, so LIST would show a secret channel.
  using Leave = std::function<void(OperCrew&, TestClient& alice)>;
  const std::pair<const char*, Leave> cases[] = {
      {"PART", [](OperCrew&, TestClient& a) { a.Send("PART #t"); }},
      {"JOIN 0", [](OperCrew&, TestClient& a) { a.Send("JOIN 0"); }},
      {"KICK", [](OperCrew&, TestClient& a) { a.Send("KICK #t alice"); }},
      {"QUIT", [](OperCrew&, TestClient& a) { a.Send("QUIT :bye"); }},
      {"closed socket", [](OperCrew&, TestClient& a) { a.Close(); }},
      {"KILL", [](OperCrew& c, TestClient&) { c.boss->Send("KILL alice :bye"); }},
      {"SAKICK", [](OperCrew& c, TestClient&) { c.boss->Send("SAKICK #t alice"); }},
      {"SAPART", [](OperCrew& c, TestClient&) { c.boss->Send("SAPART alice #t"); }},
      {"NICK, then PART", [](OperCrew&, TestClient& a) { a.Send("NICK alicia"); a.Send("PART #t"); }},
      {"SANICK, then PART",
       [](OperCrew& c, TestClient& a) {
         c.boss->Send("SANICK alice alicia");
         c.boss->Barrier();
         a.Send("PART #t");
       }},
  };
  for (const auto& [path, leave] : cases) {
    auto cfg = OperTestConfig();
    cfg->Channels.AutoJoin = std::nullopt;
    OperCrew crew(cfg);
    ASSERT_TRUE(crew.ok) << path;
    auto alice = JoinedClient(crew.f, "alice", "#t");
    ASSERT_TRUE(alice) << path;
    auto old = crew.f.registry().GetChannel("#t");
    old->SetTopic("old topic", "alice");
    old->AddBan("x!y@example.org");
    old->SetMode('s', true);
    leave(crew, *alice);
    auto deadline = std::chrono::steady_clock::now() + Slow(2s);
    while (crew.f.registry().GetChannel("#t") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(2ms);
    EXPECT_FALSE(crew.f.registry().GetChannel("#t")) << path;
    EXPECT_EQ(old->GetClientCount(), 0u) << path;

    crew.boss->Send("LIST");
    Lines list;
    for (const auto& line : crew.boss->LinesUntil(":Solvane 323 boss :End of /LIST"))
      if (line.rfind(":Solvane 32", 0) == 0) list.push_back(line);
    EXPECT_EQ(list, (Lines{":Solvane 321 boss Channel :Users  Name", ":Solvane 323 boss :End of /LIST"})) << path;
    // No topic, no mode s, bob is its founder.
    crew.bob->Send("JOIN #t");
    EXPECT_EQ(ReadLines(*crew.bob, 2), (Lines{":bob!user@127.0.0.1 JOIN :#t", ":Solvane 353 bob = #t :@bob"})) << path;
    auto fresh = crew.f.registry().GetChannel("#t");
    ASSERT_TRUE(fresh) << path;
    EXPECT_NE(fresh, old) << path;
    EXPECT_TRUE(fresh->GetBans().empty()) << path;
    EXPECT_EQ(fresh->Topic(), "") << path;
  }
}

TEST(Concurrency, SimultaneousJoinsCannotOverfillALimit) {
  constexpr int kJoiners = 12;
  ServerFixture f;
  auto channel = f.registry().GetOrCreateChannel("#one");
  channel->SetMode('l', true);
  channel->SetLimit(3);
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < kJoiners; ++i) {
    clients.push_back(f.Registered("j" + std::to_string(i)));
    ASSERT_TRUE(clients.back());
  }
  std::atomic<int> ready{0}, joined{0}, full{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kJoiners; ++i)
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kJoiners) std::this_thread::yield();
      auto& c = *clients[i];
      c.Send("JOIN #one");
      std::string nick = "j" + std::to_string(i);
      // A joiner's own JOIN line comes before any other joiner's.
      auto first = c.ReadLine().value_or("");
      if (first == ":" + Mask(nick) + " JOIN :#one") ++joined;
      if (first == ":Solvane 471 " + nick + " #one :Cannot join channel (+l)") ++full;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(joined.load(), 3);
  EXPECT_EQ(full.load(), kJoiners - 3);
  EXPECT_EQ(channel->GetClientCount(), 3u);
}

TEST(Concurrency, JoinAndPartChurnNeverStrandsAMember) {
  // Few members, so the channel is often empty and dropped while another
  // JOIN is under way; many short scenarios, so the last JOIN of some of
  // them races a PART that empties the channel.
  constexpr int kClients = 4;
  constexpr int kRounds = 10;
  constexpr int kScenarios = 60;
  ServerFixture f;
  std::vector<std::unique_ptr<TestClient>> clients;
  std::vector<std::shared_ptr<Client>> records;
  for (int i = 0; i < kClients; ++i) {
    std::string nick = "c" + std::to_string(i);
    clients.push_back(f.Registered(nick));
    ASSERT_TRUE(clients.back());
    records.push_back(MakeOper(f, nick));  // operators are never flood-limited
  }
  // Every client joins and parts as fast as it can, ending as told, and then
  // waits until the server has handled all of it.
  auto run = [&](const std::string& last) {
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i)
      threads.emplace_back([&, i] {
        auto& c = *clients[i];
        std::string batch;
        for (int r = 0; r < kRounds; ++r) batch += "JOIN #churn\r\nPART #churn\r\n";
        c.SendRaw(batch + last + "\r\nPING :done\r\n");
        // Prefix matching, not Expect: std::regex is not built on threads
        // here (its locale cache trips ThreadSanitizer).
        ReadThrough(c, ":Solvane PONG Solvane :done");
      });
    for (auto& t : threads) t.join();
  };
  for (int s = 0; s < kScenarios; ++s) {
    run("JOIN #churn");
    auto channel = f.registry().GetChannel("#churn");
    ASSERT_TRUE(channel) << "scenario " << s;
    ASSERT_EQ(channel->GetClientCount(), static_cast<size_t>(kClients)) << "scenario " << s;
    for (const auto& r : records) {
      auto set = r->GetChannels();
      ASSERT_EQ(set.size(), 1u) << r->Nick() << " scenario " << s;
      ASSERT_EQ(set.begin()->second, channel) << r->Nick() << " scenario " << s;
    }
    run("PART #churn");
    ASSERT_FALSE(f.registry().GetChannel("#churn")) << "scenario " << s;
    for (const auto& r : records) ASSERT_TRUE(r->GetChannels().empty()) << r->Nick() << " scenario " << s;
  }
}

TEST(Concurrency, WhoWhileMembersJoinAndPart) {
  // WHO walks a crowded channel while others join and part it: every
  // membership change replaces the channel's member snapshot, which a WHO
  // must keep alive for as long as it reads it.
  constexpr int kMembers = 150, kWhoers = 10, kChurners = 10, kRounds = 40;
  auto cfg = TestConfig();
  cfg->Limits.FloodLines = 1 << 20;  // the flood cap (100 lines) is above what any sends
  ServerFixture f(cfg);
  std::vector<std::unique_ptr<TestClient>> members, whoers, churners;
  for (int i = 0; i < kMembers; ++i) {
    members.push_back(f.Registered("m" + std::to_string(i)));
    ASSERT_TRUE(members.back());
    members.back()->Send("JOIN #crowd");
  }
  for (int i = 0; i < kWhoers; ++i) {
    whoers.push_back(f.Registered("w" + std::to_string(i)));
    ASSERT_TRUE(whoers.back());
  }
  for (int i = 0; i < kChurners; ++i) {
    churners.push_back(f.Registered("c" + std::to_string(i)));
    ASSERT_TRUE(churners.back());
  }
  auto channel = f.registry().GetChannel("#crowd");
  auto deadline = std::chrono::steady_clock::now() + Slow(5s);
  while ((!channel || channel->GetClientCount() < kMembers) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    channel = f.registry().GetChannel("#crowd");
  }
  ASSERT_TRUE(channel);
  ASSERT_EQ(channel->GetClientCount(), static_cast<size_t>(kMembers));

  std::atomic<int> ready{0}, complete{0};
  std::vector<std::thread> threads;
  auto start = [&] {
    ++ready;
    while (ready.load() < kWhoers + kChurners) std::this_thread::yield();
  };
  for (int i = 0; i < kWhoers; ++i)
    threads.emplace_back([&, i] {
      start();
      auto& c = *whoers[i];
      std::string end = ":Solvane 315 w" + std::to_string(i) + " #crowd :End of /WHO list";
      for (int r = 0; r < kRounds; ++r) {
        c.Send("WHO #crowd");
        // Prefix matching, not Expect: std::regex is not built on threads.
        auto lines = ReadThrough(c, end);
        if (lines.empty() || lines.back() != end) return;
        // Every listed member is one of the crowd or a churner.
        if (lines.size() < kMembers + 1 || lines.size() > kMembers + kChurners + 1) return;
      }
      ++complete;
    });
  for (int i = 0; i < kChurners; ++i)
    threads.emplace_back([&, i] {
      start();
      auto& c = *churners[i];
      for (int r = 0; r < kRounds; ++r) c.SendRaw("JOIN #crowd\r\nPART #crowd\r\n");
      c.Send("PING :done");
      if (!ReadThrough(c, ":Solvane PONG Solvane :done").empty()) ++complete;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(complete.load(), kWhoers + kChurners);
  EXPECT_EQ(channel->GetClientCount(), static_cast<size_t>(kMembers));
  EXPECT_EQ(f.registry().GetChannel("#crowd"), channel);
}

TEST(Concurrency, ForcedRenamesDuringJoinAndPartLeaveNoGhost) {
  // An operator renames a user back and forth while the user joins and
  // parts: whatever the interleaving, the user's last PART empties the
  // channel and the registry drops it. Short scenarios, so that some of
  // them end with a rename racing the last PART.
  constexpr int kRounds = 100, kScenarios = 40;
  ServerFixture f;
  auto op = f.Registered("op");
  auto user = f.Registered("ua");
  ASSERT_TRUE(op && user);
  MakeOper(f, "op");
  auto record = MakeOper(f, "ua");  // operators are never flood-limited
  std::string renames, churn;
  for (int r = 0; r < kRounds; ++r) {
    renames += "SANICK ua ub\r\nSANICK ub ua\r\n";
    churn += "JOIN #r\r\nPART #r\r\n";
  }
  for (int s = 0; s < kScenarios; ++s) {
    std::thread renamer([&] {
      op->SendRaw(renames + "PING :done\r\n");
      ReadThrough(*op, ":Solvane PONG Solvane :done");
    });
    user->SendRaw(churn + "PING :done\r\n");
    ReadThrough(*user, ":Solvane PONG Solvane :done");
    renamer.join();
    ASSERT_FALSE(f.registry().GetChannel("#r")) << "scenario " << s;
    ASSERT_TRUE(record->GetChannels().empty()) << "scenario " << s;
  }
}
