// Channel fan-out across event loops while the membership churns: talkers
// on several loops send numbered lines to one channel while other clients
// join it, change nick inside it and part it, over and over. Every member
// that stays must see each talker's lines exactly once and in order, and
// each churner's JOIN, NICK and PART in the order it made them.
#include <gtest/gtest.h>

#include <atomic>
#include <locale>
#include <map>
#include <regex>
#include <thread>

#include "channel.h"
#include "channel_helpers.h"
#include "slowdown.h"

using namespace solvane;
using namespace solvane::testing;

namespace {

constexpr int kTalkers = 3;
constexpr int kListeners = 4;
constexpr int kChurners = 3;
constexpr int kLines = 300;   // per talker
constexpr int kBatch = 50;    // lines sent before a barrier
constexpr int kRounds = 25;   // join, nick, part per churner
const std::string kRoom = "#loops";

std::string churnNick(int churner, int round) { return "c" + std::to_string(churner) + "n" + std::to_string(round); }

// What one listener read, checked against what was sent.
struct Heard {
  std::map<std::string, std::vector<int>> lines;     // talker -> sequence numbers
  std::map<int, std::vector<std::string>> churn;     // churner -> events
  size_t total() const {
    size_t n = 0;
    for (const auto& [t, seqs] : lines) n += seqs.size();
    for (const auto& [c, events] : churn) n += events.size();
    return n;
  }
};

void listen(TestClient& c, Heard& heard, std::atomic<int>& failures) {
  static const std::regex privmsg(R"(:(\S+)!\S+ PRIVMSG #loops :(\S+) (\d+))");
  static const std::regex churn(R"(:c(\d+)(n\d+)!\S+ (JOIN|NICK|PART) :?(\S+).*)");
  const size_t expected = kTalkers * kLines + kChurners * kRounds * 3;
  auto deadline = std::chrono::steady_clock::now() + Slow(std::chrono::milliseconds(30000));
  while (heard.total() < expected && std::chrono::steady_clock::now() < deadline) {
    auto line = c.ReadLine(Slow(std::chrono::milliseconds(5000)));
    if (!line) break;
    std::smatch m;
    if (std::regex_match(*line, m, privmsg)) {
      if (m[1] != m[2]) ++failures;  // the text names its sender
      heard.lines[m[1]].push_back(std::stoi(m[3]));
    } else if (std::regex_match(*line, m, churn)) {
      std::string who = "c" + std::string(m[1]) + std::string(m[2]);
      std::string event = std::string(m[3]) + " " + who;
      if (m[3] == "NICK") event += " " + std::string(m[4]);
      heard.churn[std::stoi(m[1])].push_back(event);
    }
  }
}

TEST(LoopFanOut, MembersSeeEveryLineOnceAndInOrderWhileOthersJoinPartAndRename) {
  // libstdc++ fills its ctype<char>::narrow cache lazily without a lock; the
  // threads below compile regexes at once (TestClient::Expect), so it is
  // filled here first.
  const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
  for (int ch = 0; ch < 256; ++ch) ctype.narrow(static_cast<char>(ch), '\0');
  ServerFixture f;  // more than one event loop: connections are spread over them
  std::vector<std::unique_ptr<TestClient>> talkers, listeners, churners;
  auto member = [&](const std::string& nick) {
    auto c = JoinedClient(f, nick, kRoom);
    if (c) MakeOper(f, nick);  // operators are never flood-limited
    return c;
  };
  for (int i = 0; i < kTalkers; ++i) talkers.push_back(member("t" + std::to_string(i)));
  for (int i = 0; i < kListeners; ++i) listeners.push_back(member("l" + std::to_string(i)));
  for (int i = 0; i < kChurners; ++i) {
    churners.push_back(f.Registered(churnNick(i, 0)));
    if (churners.back()) MakeOper(f, churnNick(i, 0));
  }
  for (const auto* group : {&talkers, &listeners, &churners})
    for (const auto& c : *group) ASSERT_TRUE(c);

  std::atomic<int> failures{0};
  std::vector<Heard> heard(kListeners);
  std::vector<std::thread> threads;
  for (int i = 0; i < kListeners; ++i)
    threads.emplace_back([&, i] { listen(*listeners[i], heard[i], failures); });
  for (int i = 0; i < kTalkers; ++i)
    threads.emplace_back([&, i] {
      std::string nick = "t" + std::to_string(i);
      for (int from = 0; from < kLines; from += kBatch) {
        std::string batch;
        for (int n = from; n < from + kBatch; ++n) batch += "PRIVMSG " + kRoom + " :" + nick + " " + std::to_string(n) + "\r\n";
        talkers[i]->SendRaw(batch);
        // Also reads the other talkers' lines, so nothing backs up.
        auto read = talkers[i]->Barrier(Slow(std::chrono::milliseconds(5000)));
        if (!read.empty() && read.back() == kNoPong) ++failures;
      }
    });
  for (int i = 0; i < kChurners; ++i)
    threads.emplace_back([&, i] {
      TestClient& c = *churners[i];
      for (int r = 0; r < kRounds; ++r) {
        std::string nick = churnNick(i, r), next = churnNick(i, r + 1);
        c.Send("JOIN " + kRoom);
        if (!JoinMore(c, nick, kRoom)) ++failures;
        c.Send("NICK " + next);
        if (c.Expect(":" + Mask(nick) + " NICK :?" + next, Slow(std::chrono::milliseconds(5000))).empty()) ++failures;
        c.Send("PART " + kRoom);
        if (c.Expect(":" + Mask(next) + " PART " + kRoom + ".*", Slow(std::chrono::milliseconds(5000))).empty())
          ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);

  std::vector<int> inOrder(kLines);
  for (int n = 0; n < kLines; ++n) inOrder[n] = n;
  std::vector<std::string> churnEvents[kChurners];
  for (int i = 0; i < kChurners; ++i)
    for (int r = 0; r < kRounds; ++r) {
      churnEvents[i].push_back("JOIN " + churnNick(i, r));
      churnEvents[i].push_back("NICK " + churnNick(i, r) + " " + churnNick(i, r + 1));
      churnEvents[i].push_back("PART " + churnNick(i, r + 1));
    }
  for (int l = 0; l < kListeners; ++l) {
    SCOPED_TRACE("listener l" + std::to_string(l));
    for (int t = 0; t < kTalkers; ++t) EXPECT_EQ(heard[l].lines["t" + std::to_string(t)], inOrder) << "talker t" << t;
    for (int i = 0; i < kChurners; ++i) EXPECT_EQ(heard[l].churn[i], churnEvents[i]) << "churner " << i;
  }
  // Nothing more was queued for anyone after what they read.
  for (const auto& c : listeners) EXPECT_TRUE(c->Quiet());
  auto room = f.registry().GetChannel(kRoom);
  ASSERT_TRUE(room);
  EXPECT_EQ(room->GetClientCount(), static_cast<size_t>(kTalkers + kListeners));
}

}  // namespace
