#include <gtest/gtest.h>

#include "util/format.h"
#include "util/unicode.h"

using namespace solvane;
using namespace std::chrono_literals;

TEST(FormatDuration, GoStyleText) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {0s, "0s"},          {30s, "30s"},         {300s, "5m0s"},
      {3900s, "1h5m0s"},   {62500ms, "1m2.5s"},  {1500ms, "1.5s"},
      {250ms, "250ms"},    {3us, "3\xC2\xB5s"},  {7ns, "7ns"},
      {-90s, "-1m30s"},    {1800s, "30m0s"},     {86400s, "24h0m0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.want;
}

TEST(Sprintf, VerbRendering) {
  EXPECT_EQ(Sprintf("after %v", Duration(30s)), "after 30s");
  EXPECT_EQ(Sprintf("%v and %v", true, false), "true and false");
  EXPECT_EQ(Sprintf("failed: %v", Error{"no such file"}), "failed: no such file");
  EXPECT_EQ(Sprintf("%03d %s %s", 1, "", "x"), "001  x");
  EXPECT_EQ(Sprintf("(msg: %.5s...)", "abcdefgh"), "(msg: abcde...)");
  EXPECT_EQ(Sprintf("%.1f%%", 200.0 / 3), "66.7%");
  EXPECT_EQ(Sprintf("100%% %v", Duration(1s)), "100% 1s");
}

TEST(Unicode, CaseMapping) {
  EXPECT_EQ(ToLower("#TeSt[]\\~"), "#test[]\\~");
  EXPECT_EQ(ToUpper("privmsg"), "PRIVMSG");
  EXPECT_EQ(ToLower("#\xC3\x89T\xC3\x89"), "#\xC3\xA9t\xC3\xA9");  // ÉTÉ
  EXPECT_EQ(FoldCase("aLiCe"), FoldCase("Alice"));
  EXPECT_NE(FoldCase("a[b]"), FoldCase("a{b}"));
  EXPECT_EQ(FoldCase("\xE2\x84\xAA"), "k");  // Kelvin sign folds onto k
  // Invalid UTF-8 passes through unchanged.
  EXPECT_EQ(ToLower("A\xFF" "B"), "a\xFF" "b");
}
