// Word lists: comma lists and joined trailing text.
#include <gtest/gtest.h>

#include "util/text.h"

using namespace solvane;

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

TEST(JoinWords, JoinsFromAPositionWithOrWithoutTheColon) {
  Words w = SplitFields("KNOCK #c :let   me in");
  EXPECT_EQ(JoinWords(w, 2), ":let me in");
  EXPECT_EQ(JoinTrailing(w, 2), "let me in");
  EXPECT_EQ(JoinWords(w, 0), "KNOCK #c :let me in");
  EXPECT_EQ(JoinWords(w, 9), "");
  EXPECT_EQ(JoinTrailing(SplitFields("TOPIC #c :"), 2), "");
}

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
