// Word lists: comma lists and joined trailing text.
#include <gtest/gtest.h>

#include "message.h"
#include "util/text.h"

using namespace solvane;

// The result has one item more than there are commas, so "a,,b," gives four, and empty input gives
// one empty item instead of an empty list.
TEST(SplitList, KeepsEmptyItems) {
  struct Case {
    std::string_view in;
    Words want;
  } cases[] = {
      {"#a", {"#a"}},
      {"#a,#b", {"#a", "#b"}},
      {",k2", {"", "k2"}},
      {"a,,b,", {"a", "", "b", ""}},
      {"", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitList(c.in, ','), c.want) << c.in;
}

// The index counts words with the command as 0, and a colon parameter is one word with its spaces
// kept. "KNOCK #c :let me in" is therefore three words, and starting at 9, past the end, gives
// empty text.
TEST(JoinWords, HandlerTextIsTheTrailingParameterVerbatimOrTheWordsSingleSpaced) {
  struct Case {
    std::string_view line;
    size_t from;
    std::string want;
  } cases[] = {
      {"KNOCK #c :let   me in", 2, "let   me in"},
      {"KNOCK #c let   me in", 2, "let me in"},  // no colon: single spaces
      {"KICK #c bob why :not  now", 3, "why not  now"},
      {"PRIVMSG #c ::)", 2, ":)"},  // only the first colon goes
      {"TOPIC #c :", 2, ""},
      {"KNOCK #c :let me in", 0, "KNOCK #c let me in"},
      {"KNOCK #c :let me in", 9, ""},
  };
  for (const auto& c : cases) {
    Words w = SplitReceivedLine(c.line).words;
    EXPECT_EQ(JoinWords(w, c.from), c.want) << c.line << " from " << c.from;
  }
}

// SplitFields gives the colon no meaning, so the run of spaces is lost and :A stays a word.
// JoinWords keeps that colon; JoinTrailing removes it.
TEST(JoinTrailing, JoinsFieldsSplitAtWhiteSpaceAloneAndDropsTheColon) {
  Words w = SplitFields("SERVER peer 1 :A   linked server");
  EXPECT_EQ(JoinWords(w, 3), ":A linked server");
  EXPECT_EQ(JoinTrailing(w, 3), "A linked server");
  EXPECT_EQ(JoinTrailing(SplitFields("TOPIC #c :"), 2), "");
}

// The limit is in bytes, and a cut inside a character moves back to its start. In a€b the euro
// sign fills bytes 1 to 3, so limits 2 and 3 both leave "a", while 4 keeps it whole.
TEST(TruncateUtf8, CutsOnACharacterBoundary) {
  const std::string e = "\xC3\xA9";          // é, two bytes
  const std::string euro = "\xE2\x82\xAC";   // €, three bytes
  struct Case {
    std::string text;
    size_t max;
    std::string want;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"", 0, ""},
      {"ab" + e, 3, "ab"},          // would split é
      {"ab" + e, 4, "ab" + e},
      {"a" + euro + "b", 2, "a"},   // inside €
      {"a" + euro + "b", 3, "a"},
      {"a" + euro + "b", 4, "a" + euro},
      {"\x80\x80\x80", 2, ""},      // stray continuation bytes are dropped whole
  };
  for (const auto& c : cases) EXPECT_EQ(TruncateUtf8(c.text, c.max), c.want) << c.text << " / " << c.max;
}
