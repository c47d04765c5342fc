#pragma once
// Shared set-up for the messaging tests: registered clients seated in
// channels on the server side.
#include <gtest/gtest.h>

#include <initializer_list>
#include <regex>
#include <string>
#include <vector>

#include "channel.h"
#include "client.h"
#include "server_fixture.h"

namespace solvane::testing {

// A time tag as the server writes it.
inline const std::string kTimeTag = R"(time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)";
// A message id as the server writes it.
inline const std::string kMsgidTag = R"(msgid=[0-9a-f]+)";

// Puts the registered clients into the channel, the first as operator.
inline std::shared_ptr<Channel> Seat(ServerFixture& f, const std::string& channel,
                                     std::initializer_list<const char*> nicks) {
  auto ch = f.registry().GetOrCreateChannel(channel);
  for (const char* nick : nicks) {
    auto c = f.registry().GetClient(nick);
    EXPECT_TRUE(c) << nick;
    if (c) ch->AddClient(c, "o");
  }
  return ch;
}

inline void GiveRank(ServerFixture& f, Channel& ch, const char* nick, Rank rank) {
  auto c = f.registry().GetClient(nick);
  ASSERT_TRUE(c) << nick;
  ch.SetRank(c, rank, true);
}

// Whether the whole line matches the pattern.
inline bool Matches(const std::string& line, const std::string& pattern) {
  return std::regex_match(line, std::regex(pattern));
}

// The next line, or "<none>".
inline std::string Next(TestClient& c) { return c.ReadLine().value_or("<none>"); }

// Returns once the server has handled every line sent before, dropping the
// lines queued for this client so far.
inline void Sync(TestClient& c) {
  auto lines = c.Barrier();
  EXPECT_TRUE(lines.empty() || lines.back() != kNoPong);
}

// One command line and the whole of its answer, nothing more.
struct Step {
  std::string line;
  std::vector<std::string> replies;
};

inline void RunSteps(TestClient& c, const std::vector<Step>& steps) {
  for (const auto& s : steps) {
    c.Send(s.line);
    for (const auto& r : s.replies) EXPECT_EQ(Next(c), r) << s.line;
    EXPECT_TRUE(c.Quiet()) << s.line;
  }
}

}  // namespace solvane::testing
