// SILENCE and MONITOR: the lists, their limits and the presence notices.
#include <gtest/gtest.h>

#include "channel_helpers.h"
#include "messaging_support.h"

using namespace solvane;
using namespace solvane::testing;

namespace {

// The range is half-open: nicks("n", 0, 3) gives "n0,n1,n2". The comma goes in only once something
// has been written, so the result fits both as a command argument and as the tail of an expected
// reply.
std::string nicks(const std::string& stem, int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i) out += (out.empty() ? "" : ",") + stem + std::to_string(i);
  return out;
}

}  // namespace

TEST(Silence, ListAddRemoveAndLimit) {
  ServerFixture f;
  auto c = f.Connect();
  c->Send("SILENCE x!*@*");
  EXPECT_EQ(Next(*c), ":Solvane 451 * :You have not registered");
  ASSERT_TRUE(c->Register("alice"));
  // The steps share one connection and one list, so each depends on those before it. Adding
  // dup!*@* twice stores two entries, and one removal takes out just one of them. When the table
  // ends, a single dup!*@* is left, which the count below relies on.
  RunSteps(*c, {
      {"SILENCE", {":Solvane 272 alice :End of Silence list"}},
      {"SILENCE +bad!*@* ignored words", {":Solvane NOTICE alice :Added +bad!*@* to silence list"}},
      {"SILENCE -bad!*@*", {}},  // the plus sign is part of the entry
      {"SILENCE -", {}},
      {"SILENCE dup!*@*", {":Solvane NOTICE alice :Added dup!*@* to silence list"}},
      {"SILENCE dup!*@*", {":Solvane NOTICE alice :Added dup!*@* to silence list"}},
      {"SILENCE", {":Solvane 271 alice +bad!*@*", ":Solvane 271 alice dup!*@*", ":Solvane 271 alice dup!*@*",
                   ":Solvane 272 alice :End of Silence list"}},
      {"SILENCE -dup!*@*", {":Solvane NOTICE alice :Removed dup!*@* from silence list"}},
      {"SILENCE -DUP!*@*", {}},  // removal compares exactly
      {"SILENCE -+bad!*@*", {":Solvane NOTICE alice :Removed +bad!*@* from silence list"}},
      {"SILENCE", {":Solvane 271 alice dup!*@*", ":Solvane 272 alice :End of Silence list"}},
  });
  // One entry is left from the steps above and this loop adds 31 more, m1 to m31, which makes 32.
  // The next addition is the first to be refused.
  for (int i = 1; i < 32; ++i) {
    c->Send("SILENCE m" + std::to_string(i));
    EXPECT_EQ(Next(*c), ":Solvane NOTICE alice :Added m" + std::to_string(i) + " to silence list");
  }
  c->Send("SILENCE m33");
  EXPECT_EQ(Next(*c), ":Solvane 511 alice :Your silence list is full");
  // Listing again shows that the refused m33 was not stored and that entries come back in the
  // order they were added.
  c->Send("SILENCE");
  EXPECT_EQ(Next(*c), ":Solvane 271 alice dup!*@*");
  for (int i = 1; i < 32; ++i) EXPECT_EQ(Next(*c), ":Solvane 271 alice m" + std::to_string(i));
  EXPECT_EQ(Next(*c), ":Solvane 272 alice :End of Silence list");
}

// Every direct message is matched against the list: an entry is bounded
// like a ban mask, 300 bytes fit and a longer one is ignored.
TEST(Silence, AnEntryIsBoundedLikeABanMask) {
  ServerFixture f;
  auto c = f.Registered("alice");
  ASSERT_TRUE(c);
  // "*!*@" is 4 bytes, so 296 more make exactly 300, and tooLong is 301.
  const std::string longest = "*!*@" + std::string(296, 'h'), tooLong = longest + "h";
  // The longer entry goes first and gets no reply at all, not even an error. The final listing
  // shows that it left nothing behind.
  RunSteps(*c, {
      {"SILENCE " + tooLong, {}},
      {"SILENCE " + longest, {":Solvane NOTICE alice :Added " + longest + " to silence list"}},
      {"SILENCE", {":Solvane 271 alice " + longest, ":Solvane 272 alice :End of Silence list"}},
  });
}

TEST(Monitor, SubcommandsAndPresence) {
  ServerFixture f;
  auto c = f.Connect();
  c->Send("MONITOR + bob");
  EXPECT_EQ(Next(*c), ":Solvane 451 * :You have not registered");
  ASSERT_TRUE(c->Register("alice"));
  auto bob = f.Registered("bob");
  ASSERT_TRUE(bob);
  auto pending = f.Connect();
  pending->Send("NICK pending");  // holds the nick, not registered
  // The NICK travels on another connection than alice's commands. Without waiting for it here,
  // PENDING could still be reported as offline below.
  Sync(*pending);
  // Names match without regard to case, and a removal takes out one entry per name given: after "-
  // BOB,ALICE" the first entry, Bob, is gone but the later bob stays. The list is then
  // nobody,PENDING,bob, which S splits into online and offline names. Adding nobody again makes it
  // appear twice in the 731 line.
  RunSteps(*c, {
      {"MONITOR", {":Solvane 461 alice MONITOR :Not enough parameters"}},
      {"MONITOR add bob", {}},
      {"MONITOR +", {}},
      {"MONITOR X bob", {}},
      {"MONITOR S", {}},
      {"MONITOR L", {":Solvane 733 alice :End of MONITOR list"}},
      {"MONITOR + Bob,nobody,,PENDING,alice",
       {":Solvane 730 alice :Bob,PENDING,alice", ":Solvane 731 alice :nobody"}},
      {"monitor + bob", {":Solvane 730 alice :bob"}},  // duplicates keep their case
      {"MONITOR L", {":Solvane 732 alice :Bob,nobody,PENDING,alice,bob", ":Solvane 733 alice :End of MONITOR list"}},
      {"MONITOR - BOB,ALICE", {}},
      {"MONITOR S", {":Solvane 730 alice :PENDING,bob", ":Solvane 731 alice :nobody"}},
      {"MONITOR + nobody", {":Solvane 731 alice :nobody"}},
      {"MONITOR S", {":Solvane 730 alice :PENDING,bob", ":Solvane 731 alice :nobody,nobody"}},
      {"MONITOR c", {}},
      {"MONITOR L", {":Solvane 733 alice :End of MONITOR list"}},
      {"MONITOR S", {}},
  });
}

TEST(Monitor, ListInGroupsOfTenAndTheLimit) {
  ServerFixture f;
  auto c = f.Registered("alice");
  ASSERT_TRUE(c);
  // All 25 names come back in a single 731 line; just the L listing is cut into groups of ten,
  // here 10, 10 and 5.
  c->Send("MONITOR + " + nicks("n", 0, 25));
  EXPECT_EQ(Next(*c), ":Solvane 731 alice :" + nicks("n", 0, 25));
  c->Send("MONITOR L");
  EXPECT_EQ(Next(*c), ":Solvane 732 alice :" + nicks("n", 0, 10));
  EXPECT_EQ(Next(*c), ":Solvane 732 alice :" + nicks("n", 10, 20));
  EXPECT_EQ(Next(*c), ":Solvane 732 alice :" + nicks("n", 20, 25));
  EXPECT_EQ(Next(*c), ":Solvane 733 alice :End of MONITOR list");
  // 25 up to but not including 98 is 73 names, which brings the list to 98.
  c->Send("MONITOR + " + nicks("n", 25, 98));
  EXPECT_EQ(Next(*c), ":Solvane 731 alice :" + nicks("n", 25, 98));
  // At 98 entries: two fit, the third is refused and the rest skipped.
  c->Send("MONITOR + x1,alice,x3,x4,x5");
  // x1 and alice become entries 99 and 100, so x3 is the one named in the refusal. The refusal
  // arrives before the presence lines for the two that fitted.
  EXPECT_EQ(Next(*c), ":Solvane 734 alice 100 x3 :Monitor list is full");
  EXPECT_EQ(Next(*c), ":Solvane 730 alice :alice");
  EXPECT_EQ(Next(*c), ":Solvane 731 alice :x1");
  // x4 and x5 must not bring a 734 of their own.
  EXPECT_TRUE(c->Quiet());
  c->Send("MONITOR L");
  // Nine full groups cover n0 to n89. The tenth holds n90 to n97 plus x1 and alice, again exactly
  // ten, so the end line follows directly.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Next(*c), ":Solvane 732 alice :" + nicks("n", i * 10, i * 10 + 10));
  EXPECT_EQ(Next(*c), ":Solvane 732 alice :" + nicks("n", 90, 98) + ",x1,alice");
  EXPECT_EQ(Next(*c), ":Solvane 733 alice :End of MONITOR list");
}

TEST(Monitor, WatchersHearConnectsNickChangesAndQuits) {
  ServerFixture f;
  auto w1 = f.Registered("watch1");
  auto w2 = f.Registered("watch2");
  auto cleanups = CleanupWatcher(f);
  ASSERT_TRUE(w1 && w2 && cleanups);
  w1->Send("MONITOR + bob,Robert,bob");  // listed twice: still one notice per event
  EXPECT_EQ(Next(*w1), ":Solvane 731 watch1 :bob,Robert,bob");
  w2->Send("MONITOR + BOB");
  EXPECT_EQ(Next(*w2), ":Solvane 731 watch2 :BOB");

  auto bob = f.Connect();
  bob->Send("NICK bob");
  EXPECT_TRUE(bob->Quiet());
  EXPECT_TRUE(w1->Quiet());  // not online before registration completes
  bob->Send("USER bobby 0 * :Bob");
  // Reading up to 376 takes the welcome burst off bob's connection, so that the next line read
  // from it is the NICK echo.
  ASSERT_FALSE(bob->Expect(":Solvane 376 bob .*").empty());
  EXPECT_EQ(Next(*w1), ":Solvane 730 watch1 :bob!bobby@127.0.0.1");
  EXPECT_EQ(Next(*w2), ":Solvane 730 watch2 :bob!bobby@127.0.0.1");

  bob->Send("NICK robert");
  EXPECT_EQ(Next(*bob), ":bob!bobby@127.0.0.1 NICK :robert");
  // watch1 lists both names and hears the old one leave before the new one arrives. watch2 lists
  // only BOB and hears just the first half.
  EXPECT_EQ(Next(*w1), ":Solvane 731 watch1 :bob");
  EXPECT_EQ(Next(*w1), ":Solvane 730 watch1 :robert!bobby@127.0.0.1");
  EXPECT_EQ(Next(*w2), ":Solvane 731 watch2 :bob");
  bob->Send("NICK ROBERT");  // a change of case only
  EXPECT_EQ(Next(*bob), ":robert!bobby@127.0.0.1 NICK :ROBERT");
  EXPECT_TRUE(bob->Quiet());
  EXPECT_TRUE(w1->Quiet());
  EXPECT_TRUE(w2->Quiet());

  w2->Send("MONITOR + robert");
  // The reply to an addition repeats the name as it was typed, while the notices on quitting below
  // carry the nick as its owner last wrote it, ROBERT.
  EXPECT_EQ(Next(*w2), ":Solvane 730 watch2 :robert");
  bob->Send("QUIT :bye");
  EXPECT_TRUE(bob->WaitClosed());
  EXPECT_EQ(Next(*w1), ":Solvane 731 watch1 :ROBERT");
  EXPECT_EQ(Next(*w2), ":Solvane 731 watch2 :ROBERT");
  // The silence checks mean something only once the cleanup has run; before that, a second notice
  // could still be on its way.
  ASSERT_TRUE(AwaitCleanup(*cleanups, "ROBERT"));
  EXPECT_TRUE(w1->Quiet());  // QUIT and the cleanup after it: one notice
  EXPECT_TRUE(w2->Quiet());

  // A dropped connection counts as leaving; removed entries stay quiet.
  w2->Send("MONITOR - robert");
  // The removal has no reply to wait for, so this makes sure it has taken effect before robert
  // connects again.
  Sync(*w2);
  auto again = f.Registered("robert");
  ASSERT_TRUE(again);
  EXPECT_EQ(Next(*w1), ":Solvane 730 watch1 :robert!user@127.0.0.1");
  again->Close();
  EXPECT_EQ(Next(*w1), ":Solvane 731 watch1 :robert");
  ASSERT_TRUE(AwaitCleanup(*cleanups, "robert"));
  EXPECT_TRUE(w2->Quiet());
  w1->Send("MONITOR C");
  Sync(*w1);
  // watch2 still has BOB on its list, so only watch1, whose list was just cleared, is expected to
  // stay silent.
  auto third = f.Registered("bob");
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->Quiet());  // the watchers are told after the welcome burst
  EXPECT_TRUE(w1->Quiet());
}

TEST(Monitor, AGoneWatcherIsForgotten) {
  ServerFixture f;
  {
    // The client lives only in this block; leaving it ends the connection without a QUIT or a
    // MONITOR C.
    auto w = f.Registered("watcher");
    ASSERT_TRUE(w);
    w->Send("MONITOR + target");
    EXPECT_EQ(Next(*w), ":Solvane 731 watcher :target");
  }
  ASSERT_TRUE(f.WaitForClients(0));
  // The watcher record is gone; announcing the nick must not reach it.
  auto t = f.Registered("target");
  ASSERT_TRUE(t);
  // The same nick on a new connection starts with an empty list, so target's quit must not reach
  // it through what the earlier watcher had added.
  auto w2 = f.Registered("watcher");
  auto cleanups = CleanupWatcher(f);
  ASSERT_TRUE(w2 && cleanups);
  t->Send("QUIT");
  EXPECT_TRUE(t->WaitClosed());
  ASSERT_TRUE(AwaitCleanup(*cleanups, "target"));
  EXPECT_TRUE(w2->Quiet());
}
