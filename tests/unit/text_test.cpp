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
