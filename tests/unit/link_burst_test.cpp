// The NJOIN member lines of the burst stay within a peer's line bound.
#include <gtest/gtest.h>

#include "link/linked_server.h"
#include "util/text.h"

using namespace solvane;

TEST(MemberLines, SplitAtTheBoundWithoutLosingOrReorderingANick) {
  struct Case {
    std::vector<std::string> nicks;
    size_t maxLine;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{}, 100, {}},
      {{"a", "b"}, 100, {"NJOIN #c :a b"}},
      // "NJOIN #c :" is 10 bytes: the first line fills the bound exactly.
      {{"a", "bb", "ccc"}, 14, {"NJOIN #c :a bb", "NJOIN #c :ccc"}},
      {{"a", "bb", "ccc"}, 13, {"NJOIN #c :a", "NJOIN #c :bb", "NJOIN #c :ccc"}},
      // Too long to share a line: it stands alone rather than being dropped.
      {{"x", "toolong", "y"}, 12, {"NJOIN #c :x", "NJOIN #c :toolong", "NJOIN #c :y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(JoinSpaced(c.nicks) + " / " + std::to_string(c.maxLine));
    EXPECT_EQ(MemberLines("#c", c.nicks, c.maxLine), c.lines);
  }
}

TEST(MemberLines, AThousandMembersFitTheLinkBound) {
  std::vector<std::string> nicks;
  for (int i = 0; i < 1000; ++i) nicks.push_back("member" + std::string(20, 'n') + std::to_string(i));
  auto lines = MemberLines("#big", nicks, kMaxLinkLine - 2);
  ASSERT_GT(lines.size(), 1u);
  std::vector<std::string> back;
  for (const auto& line : lines) {
    EXPECT_LE(line.size(), kMaxLinkLine - 2);
    ASSERT_EQ(line.rfind("NJOIN #big :", 0), 0u);
    for (auto word : SplitFields(std::string_view(line).substr(12))) back.emplace_back(word);
  }
  EXPECT_EQ(back, nicks);
}
