/*
 * Checks the text that FormatMessage, AppendTags and FormatServerTime produce against literal
 * strings. A line is tags, prefix, command and parameters joined by single spaces, and empty tags
 * or an empty prefix leave no trace. The caller supplies the colon of a trailing parameter, and an
 * empty middle parameter shows as two spaces in a row.
 */
#include <gtest/gtest.h>

#include "message.h"

using namespace solvane;
using namespace std::chrono;

TEST(FormatMessage, Parts) {
  struct Case {
    IRCMessage message;
    const char* want;
  } cases[] = {
      {{{}, "alice!u@h", "PRIVMSG", {"#room", ":hi there"}}, ":alice!u@h PRIVMSG #room :hi there"},
      {{{}, "", "PING", {":x"}}, "PING :x"},
      {{{}, "", "QUIT", {}}, "QUIT"},
      {{{{"time", "T"}}, "a!u@h", "PRIVMSG", {"bob", ":x"}}, "@time=T :a!u@h PRIVMSG bob :x"},
      {{{{"+typing", ""}}, "a!u@h", "TAGMSG", {"#c"}}, "@+typing :a!u@h TAGMSG #c"},
      {{{{"k", "a;b c"}}, "", "X", {}}, "@k=a;b c X"},  // no escaping
      {{{}, "s", "CMD", {"a", "", "b"}}, ":s CMD a  b"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatMessage(c.message), c.want) << c.want;
}

TEST(FormatMessage, TwoTagsInEitherOrder) {
  IRCMessage m{{{"time", "T"}, {"account", "alice"}}, "alice!u@h", "PRIVMSG", {"#room", ":hi there"}};
  std::string line = FormatMessage(m);
  // The order of the tags is not pinned, so both are accepted; the semicolon between them and the
  // one space after them are.
  EXPECT_TRUE(line == "@time=T;account=alice :alice!u@h PRIVMSG #room :hi there" ||
              line == "@account=alice;time=T :alice!u@h PRIVMSG #room :hi there")
      << line;
}

TEST(AppendTags, ClientOnlyKeepsPlusNames) {
  std::string out;
  // With no plus name to keep, nothing is written, not even the "@" or the closing space, so the
  // next call can use the same string.
  AppendTags(out, Tags{{"msgid", "1"}, {"time", "x"}}, true);
  EXPECT_EQ(out, "");
  AppendTags(out, Tags{{"+draft/typing", "active"}, {"label", "z"}}, true);
  EXPECT_EQ(out, "@+draft/typing=active ");
  out.clear();
  AppendTags(out, Tags{}, false);
  EXPECT_EQ(out, "");
}

TEST(FormatServerTime, Milliseconds) {
  auto base = sys_days{year{2024} / 5 / 1} + hours{12};
  struct Case {
    system_clock::duration offset;
    const char* want;
  } cases[] = {
      {seconds{0}, "2024-05-01T12:00:00.000Z"},
      {milliseconds{500}, "2024-05-01T12:00:00.500Z"},
      {duration_cast<system_clock::duration>(nanoseconds{123956789}), "2024-05-01T12:00:00.123Z"},
      {duration_cast<system_clock::duration>(nanoseconds{1000}), "2024-05-01T12:00:00.000Z"},
      {hours{12} + minutes{1} + seconds{2} + milliseconds{30}, "2024-05-02T00:01:02.030Z"},
  };
  // The fraction is cut, not rounded: 123956789 ns prints as .123, not .124.
  for (const auto& c : cases) EXPECT_EQ(FormatServerTime(base + c.offset), c.want) << c.want;
  // Before the epoch the fraction still counts forward within its second.
  EXPECT_EQ(FormatServerTime(system_clock::time_point{} - milliseconds{250}), "1969-12-31T23:59:59.750Z");
}
