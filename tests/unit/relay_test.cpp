// Relay: the tag groups of each variant, formatted once.
#include "relay.h"
#include "labeled_response.h"

#include <gtest/gtest.h>

#include <regex>

using namespace solvane;

TEST(Relay, EachVariantHasItsGroupsOnceAndIsFormattedOnce) {
  // The msgid and time given here must not survive, since the relay makes its own, and the tag
  // named by a bare plus is dropped. Only +draft/reply passes, placed after the msgid.
  Tags tags{{"+draft/reply", "x"}, {"msgid", "forged"}, {"time", "forged"}, {"+", "empty name"}};
  Relay r(nullptr, ":srv NOTICE #c :hi", &tags);
  const std::string time = R"(time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)";
  const std::string msgid = R"(msgid=[0-9a-f]+;\+draft/reply=x)";
  struct Case {
    int variant;
    std::string pattern;
  } cases[] = {
      {0, ":srv NOTICE #c :hi\r\n"},
      {Relay::kTime, "@" + time + " :srv NOTICE #c :hi\r\n"},
      {Relay::kMessageTags, "@" + msgid + " :srv NOTICE #c :hi\r\n"},
      {Relay::kTime | Relay::kMessageTags, "@" + time + ";" + msgid + " :srv NOTICE #c :hi\r\n"},
      // No account to show: the account group adds nothing.
      {Relay::kAccount, ":srv NOTICE #c :hi\r\n"},
  };
  for (const auto& tc : cases) {
    const SharedLine& line = r.Line(tc.variant);
    // regex_match has to cover the whole line, so a forged or extra tag fails as surely as a
    // missing one.
    EXPECT_TRUE(std::regex_match(*line, std::regex(tc.pattern))) << tc.variant << ": " << *line;
    EXPECT_EQ(line.get(), r.Line(tc.variant).get()) << "formatted again";
  }
  // One stamp and one id for the whole relay.
  auto tagsOf = [&](int v) {
    const std::string& l = *r.Line(v);
    return l.substr(0, l.find(' '));
  };
  // Both single variants start with @, so substr(1) removes the second one before joining: @time=T
  // and @msgid=1 become @time=T;msgid=1. Equality shows that the variants share one time and one
  // id.
  EXPECT_EQ(tagsOf(Relay::kTime | Relay::kMessageTags), tagsOf(Relay::kTime) + ";" + tagsOf(Relay::kMessageTags).substr(1));
  Relay other(nullptr, ":srv NOTICE #c :hi", &tags);
  EXPECT_NE(tagsOf(Relay::kMessageTags), (*other.Line(Relay::kMessageTags)).substr(0, tagsOf(Relay::kMessageTags).size()));
}

// A line without tags gains an @ group and a space. A line that has one keeps a single @, with the
// new tag and a semicolon put before the old tags.
TEST(WithTag, GoesInFrontOfTheTagsALineHas) {
  struct Case {
    const char* line;
    const char* want;
  } cases[] = {
      {":srv PONG srv :t", "@label=x :srv PONG srv :t\r\n"},
      {"@time=T;msgid=1 :a!b@c PRIVMSG #c :hi", "@label=x;time=T;msgid=1 :a!b@c PRIVMSG #c :hi\r\n"},
  };
  for (const auto& tc : cases) EXPECT_EQ(*WithTag(MakeLine(tc.line), "label=x"), tc.want);
}
