// Nick changes racing departures: a member that parts, is kicked or
// disconnects while its nick changes (its own NICK, or SANICK from an
// operator's thread) leaves no member behind in any channel. And a SAJOIN
// racing its target's departure never adds a client whose cleanup has run.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "channel.h"
#include "channel_helpers.h"
#include "client.h"
#include "server.h"

using namespace solvane;
using namespace solvane::testing;

namespace {

constexpr int kVictims = 4;
constexpr int kRounds = 25;

// Each member of every registered channel is connected and lists the
// channel as its own. (Channels the configuration keeps may be empty.)
void expectNoGhosts(ServerFixture& f, const std::string& when) {
  auto clients = f.registry().GetClients();
  for (const auto& [name, channel] : f.registry().GetChannels()) {
    auto members = channel->GetClients();
    for (const auto& m : *members) {
      bool connected = false;
      for (const auto& [key, c] : clients) connected |= c == m;
      EXPECT_TRUE(connected) << m->Nick() << " in " << name << " " << when;
      EXPECT_TRUE(m->IsInChannel(name)) << m->Nick() << " in " << name << " " << when;
    }
  }
}

std::string nickOf(const std::string& prefix, int round, int i) {
  return prefix + std::to_string(round) + "x" + std::to_string(i);
}

// Registers kVictims clients named <prefix><round>x<i>, each joined to channel.
std::vector<std::unique_ptr<TestClient>> victims(ServerFixture& f, const std::string& prefix, int round,
                                                 const std::string& channel) {
  std::vector<std::unique_ptr<TestClient>> out;
  for (int i = 0; i < kVictims; ++i) {
    std::string nick = nickOf(prefix, round, i);
    auto c = f.Registered(nick);
    if (!c || !JoinMore(*c, nick, channel)) return {};
    MakeOper(f, nick);  // operators are never flood-limited
    out.push_back(std::move(c));
  }
  return out;
}

// One scenario: an actor (an operator, or the channel's keeper) sends one
// line per victim while, from another thread, every victim sends its own.
struct Scenario {
  const char* name;
  const char* channel;
  bool keeper;  // the actor is a member that stays
  std::function<std::string(const std::string& victim, int round, int i)> actorLine, victimLine;
};

void race(TestClient& actor, const std::string& actorBatch, std::vector<std::unique_ptr<TestClient>>& vs,
          const std::vector<std::string>& victimBatches) {
  std::atomic<int> ready{0};
  auto start = [&] {
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
  };
  std::thread actorThread([&] {
    start();
    actor.SendRaw(actorBatch + "PING :actor\r\n");
    ReadThrough(actor, ":Solvane PONG Solvane :actor");
  });
  start();
  for (size_t i = 0; i < vs.size(); ++i) vs[i]->SendRaw(victimBatches[i]);
  actorThread.join();
}

}  // namespace

TEST(MemberIdentity, NickChangeRacingDepartureLeavesNoMember) {
  const Scenario scenarios[] = {
      {"SANICK racing PART", "#p", false,
       [](const std::string& v, int r, int i) { return "SANICK " + v + " " + nickOf("r", r, i); },
       [](const std::string&, int, int) { return std::string("PART #p\r\nPING :v"); }},
      {"SANICK racing QUIT", "#q", false,
       [](const std::string& v, int r, int i) { return "SANICK " + v + " " + nickOf("r", r, i); },
       [](const std::string&, int, int) { return std::string("QUIT :gone"); }},
      {"NICK racing KICK", "#k", true, [](const std::string& v, int, int) { return "KICK #k " + v; },
       [](const std::string&, int r, int i) { return "NICK " + nickOf("n", r, i) + "\r\nPING :v"; }},
      // The forced channel is new, or emptied by the victims before it as
      // they leave: admission races the target's cleanup.
      {"SAJOIN racing QUIT", "#j", false, [](const std::string& v, int, int) { return "SAJOIN " + v + " #forced"; },
       [](const std::string&, int, int) { return std::string("QUIT :gone"); }},
  };
  for (const auto& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    ServerFixture f;
    auto actor = sc.keeper ? JoinedClient(f, "actor", sc.channel) : f.Registered("actor");
    ASSERT_TRUE(actor);
    MakeOper(f, "actor");
    size_t base = f.registry().ClientCount();
    int64_t baseChannels = f.registry().GetCounts().channels;
    for (int r = 0; r < kRounds; ++r) {
      auto vs = victims(f, "v", r, sc.channel);
      ASSERT_EQ(vs.size(), static_cast<size_t>(kVictims));
      std::string actorBatch;
      std::vector<std::string> victimBatches;
      for (int i = 0; i < kVictims; ++i) {
        actorBatch += sc.actorLine(nickOf("v", r, i), r, i) + "\r\n";
        victimBatches.push_back(sc.victimLine(nickOf("v", r, i), r, i) + "\r\n");
      }
      race(*actor, actorBatch, vs, victimBatches);
      // Every victim has been handled: it answered its PING, or it is gone
      // (a session leaves its channels before the registry).
      if (victimBatches[0].find("QUIT") != std::string::npos) {
        ASSERT_TRUE(f.WaitForClients(base));
      } else {
        for (auto& v : vs) ReadThrough(*v, ":Solvane PONG Solvane :v");
      }
      expectNoGhosts(f, "round " + std::to_string(r));
      for (auto& v : vs) v->Close();
      ASSERT_TRUE(f.WaitForClients(base));
      auto channel = f.registry().GetChannel(sc.channel);
      if (sc.keeper) {
        ASSERT_TRUE(channel);
        EXPECT_EQ(channel->GetClientCount(), 1u) << "round " << r;
      } else {
        EXPECT_FALSE(channel) << "round " << r;
      }
      // Every channel a victim was in or was forced into has gone with it.
      EXPECT_EQ(f.registry().GetCounts().channels, baseChannels) << "round " << r;
      if (::testing::Test::HasFailure()) return;
    }
  }
}
