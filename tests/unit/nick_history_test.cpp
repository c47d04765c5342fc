// The WHOWAS history's two bounds: per nick and in all, the oldest first out.
#include "nick_history.h"

#include <gtest/gtest.h>

using namespace solvane;

namespace {

NickHistoryEntry entry(const std::string& nick, const std::string& user) { return {nick, user, "h", "r", {}}; }

std::string users(const std::vector<NickHistoryEntry>& entries) {
  std::string out;
  for (const auto& e : entries) out += e.user + " ";
  return out;
}

}  // namespace

TEST(NickHistory, BoundedPerNickAndInAllOldestDropped) {
  NickHistory h(2, 4);
  h.Add(entry("Ann", "a1"));
  h.Add(entry("ann", "a2"));
  h.Add(entry("ANN", "a3"));  // the nick's third: a1 goes
  EXPECT_EQ(users(h.Lookup("aNN")), "a3 a2 ");
  EXPECT_EQ(h.Lookup("ann").front().nick, "ANN");  // as it was held
  h.Add(entry("bob", "b1"));
  h.Add(entry("cat", "c1"));
  EXPECT_EQ(h.Size(), 4u);
  h.Add(entry("dan", "d1"));  // the fifth in all: the oldest left, a2, goes
  EXPECT_EQ(h.Size(), 4u);
  EXPECT_EQ(users(h.Lookup("ann")), "a3 ");
  h.Add(entry("eve", "e1"));
  h.Add(entry("fay", "f1"));  // a3, then bob's only entry
  EXPECT_TRUE(h.Lookup("ann").empty());
  EXPECT_TRUE(h.Lookup("bob").empty());
  EXPECT_EQ(users(h.Lookup("cat")), "c1 ");
  EXPECT_EQ(users(h.Lookup("fay", 1)), "f1 ");
  EXPECT_TRUE(h.Lookup("nobody").empty());
  // A long run stays within the bound in all.
  for (int i = 0; i < 1000; ++i) h.Add(entry("n" + std::to_string(i % 7), std::to_string(i)));
  EXPECT_EQ(h.Size(), 4u);
  EXPECT_EQ(users(h.Lookup("n5", 1)), "999 ");
  // A lower bound drops the oldest at once.
  h.SetTotal(1);
  EXPECT_EQ(h.Size(), 1u);
  EXPECT_TRUE(h.Lookup("n2").empty());
  EXPECT_EQ(users(h.Lookup("n5")), "999 ");
}
