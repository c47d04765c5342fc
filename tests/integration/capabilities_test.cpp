// Each capability with two clients: one that enabled it, one that did not.
#include <gtest/gtest.h>

#include <regex>

#include "messaging_support.h"

using namespace solvane;
using namespace solvane::testing;

TEST(Capabilities, EchoMessageReturnsWhatTheSenderSent) {
  ServerFixture f;
  auto echo = f.Registered("echo", "echo-message");
  auto echoTags = f.Registered("tagged", "echo-message message-tags");
  auto plain = f.Registered("plain");
  ASSERT_TRUE(echo && echoTags && plain);
  Seat(f, "#c", {"echo", "tagged", "plain"});
  struct Case {
    const char* line;
    const char* body;  // what every reached client sees after the tags
  } cases[] = {
      {"PRIVMSG #c :to all", ":echo!user@127.0.0.1 PRIVMSG #c :to all"},
      {"NOTICE #c :note", ":echo!user@127.0.0.1 NOTICE #c :note"},
      {"PRIVMSG plain :direct", ":echo!user@127.0.0.1 PRIVMSG plain :direct"},
  };
  for (const auto& tc : cases) {
    echo->Send(tc.line);
    EXPECT_EQ(Next(*echo), tc.body) << tc.line;
    EXPECT_EQ(Next(*plain), tc.body) << tc.line;
  }
  EXPECT_TRUE(Matches(Next(*echoTags), "@" + kMsgidTag + R"( :echo!user@127\.0\.0\.1 PRIVMSG #c :to all)"));
  EXPECT_TRUE(Matches(Next(*echoTags), "@" + kMsgidTag + R"( :echo!user@127\.0\.0\.1 NOTICE #c :note)"));
  // The echo carries the same id as the delivered copy.
  echoTags->Send("@+x=1 PRIVMSG #c :same id");
  std::string mine = Next(*echoTags);
  EXPECT_TRUE(Matches(mine, "@" + kMsgidTag + R"(;\+x=1 :tagged!user@127\.0\.0\.1 PRIVMSG #c :same id)")) << mine;
  EXPECT_EQ(Next(*echo), ":tagged!user@127.0.0.1 PRIVMSG #c :same id");
  EXPECT_EQ(Next(*plain), ":tagged!user@127.0.0.1 PRIVMSG #c :same id");
  // TAGMSG echoes only to a sender that can read it; a message to oneself comes once.
  echoTags->Send("@+typing=active TAGMSG #c");
  EXPECT_TRUE(Matches(Next(*echoTags), "@" + kMsgidTag + R"(;\+typing=active :tagged!user@127\.0\.0\.1 TAGMSG #c)"));
  echo->Send("@+typing=active TAGMSG #c");
  EXPECT_TRUE(Matches(Next(*echoTags), "@" + kMsgidTag + R"(;\+typing=active :echo!user@127\.0\.0\.1 TAGMSG #c)"));
  echo->Send("PRIVMSG echo :self");
  EXPECT_EQ(Next(*echo), ":echo!user@127.0.0.1 PRIVMSG echo :self");
  // Without the capability nothing comes back.
  plain->Send("PRIVMSG #c :unechoed");
  EXPECT_EQ(Next(*echo), ":plain!user@127.0.0.1 PRIVMSG #c :unechoed");
  EXPECT_TRUE(Matches(Next(*echoTags), "@" + kMsgidTag + R"( :plain!user@127\.0\.0\.1 PRIVMSG #c :unechoed)"));
  for (auto* c : {echo.get(), echoTags.get(), plain.get()}) EXPECT_TRUE(c->Quiet());
}
