// What one user can leave behind: a JOIN past limits.max_channels is
// refused, and a refused JOIN leaves no channel behind.
#include <gtest/gtest.h>

#include "channel.h"
#include "client.h"
#include "oper_fixture.h"
#include "util/format.h"

using namespace solvane;
using namespace solvane::testing;

using Lines = std::vector<std::string>;

namespace {

std::shared_ptr<Config> limitConfig() {
  auto cfg = OperTestConfig();
  cfg->Channels.AutoJoin = std::nullopt;
  cfg->Limits.MaxChannels = 3;
  return cfg;
}

}  // namespace

TEST(ChannelLimit, JoinPastTheLimitIsRefusedForUsersAndOperators) {
  OperCrew crew(limitConfig());
  ASSERT_TRUE(crew.ok);
  for (const std::string nick : {"bob", "boss"}) {
    TestClient& c = nick == "bob" ? *crew.bob : *crew.boss;
    std::string ch = "#" + nick;
    c.Send("JOIN " + ch + "1," + ch + "2," + ch + "3");
    ReadThrough(c, ":Solvane 366 " + nick + " " + ch + "3 ");
    // The fourth is refused and not created; a channel already joined
    // still answers nothing, as below the limit.
    c.Send("JOIN " + ch + "4," + ch + "1");
    EXPECT_EQ(c.ReadLine().value_or(""), ":Solvane 405 " + nick + " " + ch + "4 :You have joined too many channels");
    EXPECT_TRUE(c.Quiet()) << nick;
    EXPECT_FALSE(crew.f.registry().GetChannel(ch + "4")) << nick;
    EXPECT_EQ(crew.get(nick)->ChannelCount(), 3u) << nick;
    // Leaving one makes room.
    c.Send("PART " + ch + "1");
    EXPECT_EQ(c.ReadLine().value_or(""), ":" + Mask(nick) + " PART " + ch + "1 :Leaving");
    c.Send("JOIN " + ch + "4");
    EXPECT_EQ(c.ReadLine().value_or(""), ":" + Mask(nick) + " JOIN :" + ch + "4");
  }
}

TEST(ChannelLimit, SajoinIsNotBoundByIt) {
  OperCrew crew(limitConfig());
  ASSERT_TRUE(crew.ok);
  crew.bob->Send("JOIN #b1,#b2,#b3");
  ReadThrough(*crew.bob, ":Solvane 366 bob #b3 ");
  crew.boss->Send("SAJOIN bob #forced");
  EXPECT_EQ(crew.bob->ReadLine().value_or(""), ":bob!user@127.0.0.1 JOIN :#forced");
  EXPECT_EQ(crew.get("bob")->ChannelCount(), 4u);
  // SAJOIN runs on boss's session: let it finish before bob leaves.
  crew.boss->Barrier();
}

TEST(ChannelLimit, ARefusedJoinLeavesNoChannel) {
  // Every new channel is invite-only here, so each JOIN of a new name is
  // refused; none of them may stay registered.
  auto cfg = limitConfig();
  cfg->Channels.DefaultModes = "+nti";
  OperCrew crew(cfg);
  ASSERT_TRUE(crew.ok);
  crew.bob->Send("JOIN #x1,#x2,#x3,#x4,#x5");
  for (int i = 1; i <= 5; ++i) {
    std::string name = "#x" + std::to_string(i);
    EXPECT_EQ(crew.bob->ReadLine().value_or(""), ":Solvane 473 bob " + name + " :Cannot join channel (+i)");
  }
  EXPECT_TRUE(crew.bob->Quiet());
  EXPECT_TRUE(crew.f.registry().GetChannels().empty());
}

// A ban naming a channel is matched at each name: an earlier name of the
// same line can make it apply.
TEST(JoinCost, ABanNamingAChannelSeesTheLinesEarlierJoins) {
  ServerFixture f;
  auto holder = f.Registered("holder");
  auto joiner = f.Registered("joiner");
  ASSERT_TRUE(holder && joiner);
  holder->Send("JOIN #early,#open,#late");
  holder->Barrier();
  for (const char* name : {"#early", "#late"})
    ASSERT_EQ(f.registry().GetChannel(name)->AddBan("~c:#open"), MaskAdd::Added);
  joiner->Send("JOIN #early,#open,#late");
  EXPECT_EQ(joiner->Expect(":joiner!\\S+ JOIN .*"), ":joiner!user@127.0.0.1 JOIN :#early");
  EXPECT_EQ(joiner->Expect(":joiner!\\S+ JOIN .*"), ":joiner!user@127.0.0.1 JOIN :#open");
  EXPECT_EQ(joiner->Expect(":\\S+ 474 .*"), ":Solvane 474 joiner #late :Cannot join channel (+b)");
}
