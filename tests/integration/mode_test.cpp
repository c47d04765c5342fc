// Channel MODE over loopback: queries, flags, texts, ranks, lists, god mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "mode_support.h"
#include "util/timefmt.h"
#include "temp_dir.h"

using namespace solvane;
using namespace solvane::testing;

namespace {

const std::string kAlice = ":alice!user@127.0.0.1 ";

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Splits a list line "<prefix> <time>" and checks the time lies in [from, to].
void expectListLine(const std::string& line, const std::string& prefix, int64_t from, int64_t to) {
  ASSERT_EQ(line.substr(0, prefix.size()), prefix) << line;
  int64_t t = std::stoll(line.substr(prefix.size()));
  EXPECT_GE(t, from) << line;
  EXPECT_LE(t, to) << line;
}

}  // namespace

TEST(ChannelMode, EntryErrorsAndQuery) {
  Room r;
  auto alice = r.Member("alice", {Rank::Operator});
  auto bob = r.Member("bob");
  ASSERT_TRUE(alice && bob);
  r.f.registry().GetOrCreateChannel("#other");
  // 324 is followed by 329, the channel's creation time.
  const std::string created = " " + std::to_string(UnixSeconds(r.ch->Created()));
  struct Case {
    const char* line;
    Lines replies;
  } cases[] = {
      {"MODE", {":Solvane 461 alice MODE :Not enough parameters"}},
      {"MODE #nowhere", {":Solvane 403 alice #nowhere :No such channel"}},
      {"MODE #nowhere +n", {":Solvane 403 alice #nowhere :No such channel"}},
      {"MODE #other", {":Solvane 442 alice #other :You're not on that channel"}},
      {"MODE #other +n", {":Solvane 442 alice #other :You're not on that channel"}},
      {"MODE #c", {":Solvane 324 alice #c +", ":Solvane 329 alice #c" + created}},
      {"MODE #C", {":Solvane 324 alice #C +", ":Solvane 329 alice #C" + created}},  // the target as sent
  };
  for (const auto& tc : cases) EXPECT_EQ(Exchange(*alice, tc.line), tc.replies) << tc.line;
  // A member without an operator rank may query but not change.
  EXPECT_EQ(Exchange(*bob, "MODE #c +n"), Lines{":Solvane 482 bob #c :You're not channel operator"});
  EXPECT_EQ(Exchange(*bob, "MODE #c"), (Lines{":Solvane 324 bob #c +", ":Solvane 329 bob #c" + created}));
  EXPECT_FALSE(r.ch->HasMode('n'));
  EXPECT_EQ(Drain(*alice), Lines{});
  // Modes set show in the query; key and limit values do not.
  EXPECT_EQ(Exchange(*alice, "MODE #c +tnk key"), (Lines{kAlice + "MODE #c +t+n+k key"}));
  EXPECT_EQ(Exchange(*bob, "MODE #c"),
            (Lines{kAlice + "MODE #c +t+n+k key", ":Solvane 324 bob #c +knt", ":Solvane 329 bob #c" + created}));
}

TEST(ChannelMode, FlagLettersAlwaysEcho) {
  Room r;
  auto alice = r.Member("alice", {Rank::Operator});
  auto bob = r.Member("bob");
  ASSERT_TRUE(alice && bob);
  const std::string flags = "CDGMNORScimnpstz";
  std::string plus, minus;
  for (char c : flags) plus += std::string("+") + c, minus += std::string("-") + c;
  EXPECT_EQ(Exchange(*alice, "MODE #c +" + flags), Lines{kAlice + "MODE #c " + plus});
  for (char c : flags) EXPECT_TRUE(r.ch->HasMode(c)) << c;
  EXPECT_EQ(Drain(*bob), Lines{kAlice + "MODE #c " + plus});
  // Already set: echoed again all the same.
  EXPECT_EQ(Exchange(*alice, "MODE #c +nt"), Lines{kAlice + "MODE #c +n+t"});
  EXPECT_EQ(Exchange(*alice, "MODE #c -" + flags), Lines{kAlice + "MODE #c " + minus});
  EXPECT_EQ(r.ch->GetModes(), "");
  // The sign starts as +; letters outside the table and non-ASCII code
  // points are skipped silently and consume nothing.
  EXPECT_EQ(Exchange(*alice, "MODE #c nXé-n+yt"), Lines{kAlice + "MODE #c +n-n+t"});
  EXPECT_EQ(Exchange(*alice, "MODE #c XYZ"), Lines{});
  EXPECT_EQ(Drain(*bob), (Lines{kAlice + "MODE #c +n+t", kAlice + "MODE #c " + minus, kAlice + "MODE #c +n-n+t"}));
}

TEST(ChannelMode, KeyFloodAndThrottleTexts) {
  Room r;
  auto alice = r.Member("alice", {Rank::Operator});
  auto bob = r.Member("bob");
  ASSERT_TRUE(alice && bob);
  EXPECT_EQ(Exchange(*alice, "MODE #c +k secret"), Lines{kAlice + "MODE #c +k secret"});
  EXPECT_EQ(Drain(*bob), Lines{kAlice + "MODE #c +k secret"});
  EXPECT_TRUE(r.ch->HasMode('k'));
  EXPECT_EQ(r.ch->Key(), "secret");
  // A key JOIN could not carry is refused and the old one stays; the other
  // letters of the line still apply.
  const std::string invalid = ":Solvane 696 alice #c k * :Invalid key: it must be a non-empty word without a comma";
  for (const char* line : {"MODE #c +k :", "MODE #c +k : ", "MODE #c +k :two words", "MODE #c +k a,b"}) {
    EXPECT_EQ(Exchange(*alice, line), Lines{invalid}) << line;
    EXPECT_EQ(r.ch->Key(), "secret") << line;
  }
  EXPECT_EQ(Exchange(*alice, "MODE #c +km :bad key"), (Lines{invalid, kAlice + "MODE #c +m"}));
  EXPECT_EQ(Drain(*bob), Lines{kAlice + "MODE #c +m"});
  EXPECT_EQ(Exchange(*alice, "MODE #c +fj 5:10 3:60"), Lines{kAlice + "MODE #c +f+j 5:10 3:60"});
  EXPECT_EQ(r.ch->FloodSettings(), "5:10");
  EXPECT_EQ(r.ch->JoinThrottle(), "3:60");
  // Without an argument left the +forms do nothing.
  EXPECT_EQ(Exchange(*alice, "MODE #c +kfj"), Lines{});
  EXPECT_EQ(r.ch->Key(), "secret");
  // The -forms take no argument: -k+o gives o the first argument.
  EXPECT_EQ(Exchange(*alice, "MODE #c -k+o ghost bob"),
            (Lines{":Solvane 401 alice ghost :No such nick/channel", kAlice + "MODE #c -k"}));
  EXPECT_FALSE(r.ch->IsOperator(*r.Get("bob")));
  EXPECT_EQ(Exchange(*alice, "MODE #c -fj+o bob"), Lines{kAlice + "MODE #c -f-j+o bob"});
  EXPECT_TRUE(r.ch->IsOperator(*r.Get("bob")));
  EXPECT_FALSE(r.ch->HasMode('k') || r.ch->HasMode('f') || r.ch->HasMode('j'));
  EXPECT_EQ(r.ch->Key() + r.ch->FloodSettings() + r.ch->JoinThrottle(), "");
}

TEST(ChannelMode, LimitParsing) {
  Room r;
  auto alice = r.Member("alice", {Rank::Operator});
  ASSERT_TRUE(alice);
  struct Case {
    const char* line;
    Lines replies;
    int64_t limit;
  } cases[] = {
      {"MODE #c +l 0", {}, 0},
      {"MODE #c +l abc", {}, 0},
      {"MODE #c +l -5", {}, 0},
      {"MODE #c +l", {}, 0},
      {"MODE #c +l 10abc", {kAlice + "MODE #c +l 10abc"}, 10},
      {"MODE #c +l +7", {kAlice + "MODE #c +l +7"}, 7},
      {"MODE #c +l 0", {}, 7},  // an unused limit leaves the old one
      {"MODE #c +l 99999999999999999999", {kAlice + "MODE #c +l 99999999999999999999"}, INT64_MAX},
      {"MODE #c -l 5", {kAlice + "MODE #c -l"}, 0},
      // +l consumes its argument even when it is not used.
      {"MODE #c +lk 0 key", {kAlice + "MODE #c +k key"}, 0},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(Exchange(*alice, tc.line), tc.replies) << tc.line;
    EXPECT_EQ(r.ch->Limit(), tc.limit) << tc.line;
    EXPECT_EQ(r.ch->HasMode('l'), tc.limit > 0) << tc.line;
  }
}

TEST(ChannelMode, RankLettersAndTheirFailures) {
  Room r;
  auto alice = r.Member("alice", {Rank::Operator});
  auto bob = r.Member("bob");
  auto dave = r.User("dave");
  ASSERT_TRUE(alice && bob && dave);
  auto b = r.Get("bob");
  struct Case {
    const char* line;
    Lines replies;
  } cases[] = {
      {"MODE #c +o BOB", {kAlice + "MODE #c +o BOB"}},  // nick as sent
      {"MODE #c +o bob", {}},                           // already operator: argument consumed
      {"MODE #c +vh bob bob", {kAlice + "MODE #c +v+h bob bob"}},
      {"MODE #c +o", {}},
      {"MODE #c +o+v ghost bob", {":Solvane 401 alice ghost :No such nick/channel"}},
      {"MODE #c -v+o dave bob", {":Solvane 441 alice dave #c :They aren't on that channel"}},
      {"MODE #c +q bob", {":Solvane 482 alice #c :You're not channel owner"}},
      {"MODE #c -a bob", {":Solvane 482 alice #c :You need admin or owner privileges"}},
      {"MODE #c +q-o bob bob", {":Solvane 482 alice #c :You're not channel owner", kAlice + "MODE #c -o bob"}},
  };
  for (const auto& tc : cases) EXPECT_EQ(Exchange(*alice, tc.line), tc.replies) << tc.line;
  // The ranks are independent: taking o left v and h.
  EXPECT_EQ(r.ch->RankSymbols(*b), "%+");
  // A rank is never granted to a non-member (one that left meanwhile).
  r.ch->SetRank(r.Get("dave"), Rank::Operator, true);
  EXPECT_EQ(r.ch->RankSymbols(*r.Get("dave")), "");
  EXPECT_EQ(Drain(*bob), (Lines{kAlice + "MODE #c +o BOB", kAlice + "MODE #c +v+h bob bob", kAlice + "MODE #c -o bob"}));
}

TEST(ChannelMode, RankRulesOfTheSender) {
  Room r;
  auto owner = r.Member("owner", {Rank::Owner});
  auto admin = r.Member("admin", {Rank::Admin});
  auto half = r.Member("half", {Rank::Halfop});
  auto bob = r.Member("bob");
  ASSERT_TRUE(owner && admin && half && bob);
  TestClient* members[] = {owner.get(), admin.get(), half.get(), bob.get()};
  // The sender's replies; every other member got exactly the echo.
  auto send = [&](TestClient& sender, const std::string& line) {
    Lines got = Exchange(sender, line);
    Lines echo;
    for (const auto& l : got)
      if (l.rfind(":Solvane ", 0) != 0) echo.push_back(l);
    for (TestClient* m : members) {
      if (m == &sender) continue;
      EXPECT_EQ(Drain(*m), echo) << line;
    }
    return got;
  };
  // A half-operator gives and takes o, but not q or a.
  const std::string half_ = ":half!user@127.0.0.1 ";
  EXPECT_EQ(send(*half, "MODE #c +o bob"), Lines{half_ + "MODE #c +o bob"});
  EXPECT_EQ(send(*half, "MODE #c -o bob"), Lines{half_ + "MODE #c -o bob"});
  EXPECT_EQ(send(*half, "MODE #c +q bob"), Lines{":Solvane 482 half #c :You're not channel owner"});
  EXPECT_EQ(send(*half, "MODE #c +a bob"), Lines{":Solvane 482 half #c :You need admin or owner privileges"});
  // An admin alone fails the channel-operator test, for a as well.
  for (const char* line : {"MODE #c +a bob", "MODE #c +v bob", "MODE #c +n"})
    EXPECT_EQ(send(*admin, line), Lines{":Solvane 482 admin #c :You're not channel operator"}) << line;
  // The owner grants q and a; any channel operator may take o from the owner.
  const std::string owner_ = ":owner!user@127.0.0.1 ";
  EXPECT_EQ(send(*owner, "MODE #c +qa bob bob"), Lines{owner_ + "MODE #c +q+a bob bob"});
  EXPECT_EQ(send(*owner, "MODE #c +o owner"), Lines{owner_ + "MODE #c +o owner"});
  EXPECT_EQ(send(*half, "MODE #c -o owner"), Lines{half_ + "MODE #c -o owner"});
  EXPECT_EQ(r.ch->RankSymbols(*r.Get("owner")), "~");
  EXPECT_EQ(r.ch->RankSymbols(*r.Get("bob")), "~&");
  // Now owner, bob passes the a test.
  EXPECT_EQ(send(*bob, "MODE #c -a+a admin admin"), Lines{":bob!user@127.0.0.1 MODE #c -a+a admin admin"});
}

TEST(ChannelMode, AllowedModesSwitches) {
  struct Case {
    bool AllowedModesConfig::*allowed;
    char letter;
    const char* text;
  } cases[] = {
      {&AllowedModesConfig::Owner, 'q', ":Solvane 472 alice +q :Owner mode is disabled"},
      {&AllowedModesConfig::Admin, 'a', ":Solvane 472 alice +a :Admin mode is disabled"},
      {&AllowedModesConfig::Operator, 'o', ":Solvane 472 alice +o :Operator mode is disabled"},
      {&AllowedModesConfig::Halfop, 'h', ":Solvane 472 alice +h :Halfop mode is disabled"},
      {&AllowedModesConfig::Voice, 'v', ":Solvane 472 alice +v :Voice mode is disabled"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.letter);
    auto cfg = RoomConfig();
    cfg->Channels.AllowedModes.*tc.allowed = false;
    Room r(cfg);
    // alice is operator but not owner: the switch is tested before the rank.
    auto alice = r.Member("alice", {Rank::Operator});
    auto bob = r.Member("bob");
    ASSERT_TRUE(alice && bob);
    std::string l(1, tc.letter);
    // The text shows + for either sign; the argument is consumed and the
    // letters after it are handled.
    char other = tc.letter == 'v' ? 'h' : 'v';
    EXPECT_EQ(Exchange(*alice, "MODE #c +" + l + other + "n bob bob"),
              (Lines{tc.text, kAlice + "MODE #c +" + other + "+n bob"}));
    EXPECT_EQ(Exchange(*alice, "MODE #c -" + l + " bob"), Lines{tc.text});
    auto rankOf = [](char letter) {
      return std::find_if(std::begin(kRanks), std::end(kRanks), [&](const RankInfo& k) { return k.letter == letter; })
          ->rank;
    };
    EXPECT_FALSE(r.ch->HasRank(*r.Get("bob"), rankOf(tc.letter)));
    EXPECT_TRUE(r.ch->HasRank(*r.Get("bob"), rankOf(other)));
  }
}

TEST(ChannelMode, BansAndQuiets) {
  int64_t setFrom = unixNow();
  Room r;
  auto alice = r.Member("alice", {Rank::Operator});
  auto bob = r.Member("bob");
  ASSERT_TRUE(alice && bob);
  struct Case {
    const char* line;
    Lines replies;
  } cases[] = {
      {"MODE #c +b alice", {kAlice + "MODE #c +b alice!*@*"}},
      {"MODE #c +b bob!x", {kAlice + "MODE #c +b bob!x@*"}},
      {"MODE #c +b alice", {}},  // already listed: nothing changes, nothing is told
      {"MODE #c +b ~q:alice", {kAlice + "MODE #c +b ~q:alice!*@*"}},
      {"MODE #c +b ~q:*!*@h", {kAlice + "MODE #c +b ~q:*!*@h"}},
      {"MODE #c +b ~a:alice", {kAlice + "MODE #c +b ~a:alice"}},
      {"MODE #c +bb ~R ~c:#staff", {kAlice + "MODE #c +b+b ~R ~c:#staff"}},
      {"MODE #c -b ~q:bob", {}},                               // no such quiet entry
      {"MODE #c -b nobody", {kAlice + "MODE #c -b nobody!*@*"}},  // applied although nothing was removed
      {"MODE #c -b+n alice", {kAlice + "MODE #c -b+n alice!*@*"}},
  };
  for (const auto& tc : cases) EXPECT_EQ(Exchange(*alice, tc.line), tc.replies) << tc.line;
  EXPECT_EQ(r.ch->GetBans(), (std::vector<std::string>{"bob!x@*", "~a:alice", "~R", "~c:#staff"}));
  EXPECT_EQ(r.ch->GetQuiets(), (std::vector<std::string>{"alice!*@*", "*!*@h"}));
  // The list, in order, bans then quiets, for b under either sign; a
  // member without rank may list too.
  Drain(*bob);
  struct Query {
    TestClient* client;
    std::string nick;
    const char* line;
  } queries[] = {
      {alice.get(), "alice", "MODE #c b"},
      {alice.get(), "alice", "MODE #c +b"},
      {alice.get(), "alice", "MODE #c -b"},
      {bob.get(), "bob", "MODE #c -b+"},
      {bob.get(), "bob", "MODE #c ob"},  // o without its nick is skipped: nothing changes
  };
  for (const auto& q : queries) {
    SCOPED_TRACE(q.line);
    Lines got = Exchange(*q.client, q.line);
    int64_t to = unixNow();
    const char* masks[] = {"bob!x@*", "~a:alice", "~R", "~c:#staff", "~q:alice!*@*", "~q:*!*@h"};
    ASSERT_EQ(got.size(), std::size(masks) + 1);
    // Each entry names who set it and when.
    for (size_t i = 0; i < std::size(masks); ++i)
      expectListLine(got[i], ":Solvane 367 " + q.nick + " #c " + masks[i] + " alice!user@127.0.0.1 ", setFrom, to);
    EXPECT_EQ(got.back(), ":Solvane 368 " + q.nick + " #c :End of channel ban list");
  }
  // Anything beyond listing is a change.
  for (const char* line : {"MODE #c -b alice", "MODE #c bn", "MODE #c b x"})
    EXPECT_EQ(Exchange(*bob, line), Lines{":Solvane 482 bob #c :You're not channel operator"}) << line;
  EXPECT_EQ(Exchange(*alice, "MODE #c -b ~q:alice"), Lines{kAlice + "MODE #c -b ~q:alice!*@*"});
  EXPECT_EQ(r.ch->GetQuiets(), std::vector<std::string>{"*!*@h"});
}

TEST(ChannelMode, QuietNoticesOnlyForOperatorSenders) {
  Room r;
  auto alice = r.Member("alice", {Rank::Operator});
  auto watcher = r.User("watcher");
  ASSERT_TRUE(alice && watcher);
  r.MakeOper("watcher", "x");
  EXPECT_EQ(Exchange(*alice, "MODE #c +b ~q:bob"), Lines{kAlice + "MODE #c +b ~q:bob!*@*"});
  EXPECT_EQ(Drain(*watcher), Lines{});
  r.MakeOper("alice");
  EXPECT_EQ(Exchange(*alice, "MODE #c +b-b+b ~q:carl ~q:carl x"),
            (Lines{kAlice + "MODE #c +b-b+b ~q:carl!*@* ~q:carl!*@* x!*@*"}));
  EXPECT_EQ(Drain(*watcher), (Lines{":Solvane NOTICE watcher :*** alice set quiet ban carl!*@* on #c",
                                    ":Solvane NOTICE watcher :*** alice removed quiet ban carl!*@* on #c"}));
}

TEST(ChannelMode, ExceptionAndInviteLists) {
  int64_t setFrom = unixNow();
  Room r;
  auto alice = r.Member("alice", {Rank::Operator});
  ASSERT_TRUE(alice);
  struct List {
    char letter;
    const char* entry;
    const char* end;
    std::vector<std::string> (Channel::*get)() const;
  } lists[] = {
      {'e', "348", ":Solvane 349 alice #c :End of channel exception list", &Channel::GetExceptions},
      {'I', "346", ":Solvane 347 alice #c :End of channel invite list", &Channel::GetInviteExceptions},
  };
  for (const auto& l : lists) {
    SCOPED_TRACE(l.letter);
    std::string x(1, l.letter);
    EXPECT_EQ(Exchange(*alice, "MODE #c " + x), Lines{l.end});
    EXPECT_EQ(Exchange(*alice, "MODE #c +" + x + x + x + " amy *@h.example ~a:amy"),
              Lines{kAlice + "MODE #c +" + x + "+" + x + "+" + x + " amy!*@* *!**@h.example ~a:amy"});
    EXPECT_EQ(Exchange(*alice, "MODE #c +" + x + " amy"), Lines{});  // listed already
    EXPECT_EQ(Exchange(*alice, "MODE #c -" + x + " zed"), Lines{kAlice + "MODE #c -" + x + " zed!*@*"});
    EXPECT_EQ(Exchange(*alice, "MODE #c -" + x + "+" + x + " amy bea"),
              Lines{kAlice + "MODE #c -" + x + "+" + x + " amy!*@* bea!*@*"});
    EXPECT_EQ(((*r.ch).*l.get)(), (std::vector<std::string>{"*!**@h.example", "~a:amy", "bea!*@*"}));
    for (const std::string& line : {"MODE #c " + x, "MODE #c +" + x, "MODE #c -" + x}) {
      Lines got = Exchange(*alice, line);
      int64_t to = unixNow();
      ASSERT_EQ(got.size(), 4u) << line;
      const char* masks[] = {"*!**@h.example", "~a:amy", "bea!*@*"};
      for (size_t i = 0; i < 3; ++i)
        expectListLine(got[i], std::string(":Solvane ") + l.entry + " alice #c " + masks[i] + " alice!user@127.0.0.1 ",
                       setFrom, to);
      EXPECT_EQ(got[3], l.end);
    }
  }
  // The lists stay apart from the ban list.
  EXPECT_TRUE(r.ch->GetBans().empty());
}

// Each list holds at most its configured number of entries (bans and quiets
// together), and no mask longer than a whole nick!user@host can be: the
// refused entry is answered, the rest of the mode string still applies.
TEST(ChannelMode, ListsAreBounded) {
  auto cfg = RoomConfig();
  cfg->Channels.Modes.BanListSize = 3;
  cfg->Channels.Modes.ExceptListSize = 1;
  cfg->Channels.Modes.InviteListSize = 2;
  Room r(cfg);
  auto alice = r.Member("alice", {Rank::Operator});
  ASSERT_TRUE(alice);
  auto listFull = [&](char letter) { return ":Solvane 478 alice #c " + std::string(1, letter) + " :Channel list is full"; };
  std::string longNick(kMaxMaskLength - 3, 'n');  // with "!*@" completed: one byte too many
  struct Case {
    std::string line;
    Lines replies;
  } cases[] = {
      {"MODE #c +bb a b", {kAlice + "MODE #c +b+b a!*@* b!*@*"}},
      {"MODE #c +bbn ~q:c d", {listFull('b'), kAlice + "MODE #c +b+n ~q:c!*@*"}},
      {"MODE #c +b ~q:e", {listFull('b')}},
      {"MODE #c +b a", {}},  // a duplicate is no change even on a full list
      {"MODE #c -b+b b e", {kAlice + "MODE #c -b+b b!*@* e!*@*"}},
      {"MODE #c +ee x y", {listFull('e'), kAlice + "MODE #c +e x!*@*"}},
      {"MODE #c +III x y z", {listFull('I'), kAlice + "MODE #c +I+I x!*@* y!*@*"}},
      {"MODE #c -e+b x " + longNick,
       {":Solvane 696 alice #c b * :Mask is too long (at most 300 bytes)", kAlice + "MODE #c -e x!*@*"}},
      {"MODE #c -b " + longNick, {}},  // nothing that long is listed
      {"MODE #c +I " + std::string(4000, '*'),
       {":Solvane 696 alice #c I * :Mask is too long (at most 300 bytes)"}},
  };
  for (const auto& tc : cases) EXPECT_EQ(Exchange(*alice, tc.line), tc.replies) << tc.line.substr(0, 40);
  EXPECT_EQ(r.ch->GetBans(), (std::vector<std::string>{"a!*@*", "e!*@*"}));
  EXPECT_EQ(r.ch->GetQuiets(), (std::vector<std::string>{"c!*@*"}));
  EXPECT_TRUE(r.ch->GetExceptions().empty());
  EXPECT_EQ(r.ch->GetInviteExceptions(), (std::vector<std::string>{"x!*@*", "y!*@*"}));
  // A mask of exactly the bound is taken.
  std::string fits(kMaxMaskLength - 4, 'n');
  EXPECT_EQ(Exchange(*alice, "MODE #c -b+b e " + fits), Lines{kAlice + "MODE #c -b+b e!*@* " + fits + "!*@*"});
}

TEST(ChannelMode, GodModeOverridesOnceAndIsTold) {
  Room r;
  auto god = r.Member("god");
  auto alice = r.Member("alice", {Rank::Owner});
  auto watcher = r.User("watcher");
  ASSERT_TRUE(god && alice && watcher);
  r.MakeOper("watcher", "o");
  r.MakeOper("god", "o");
  r.Get("god")->SetMode('G', true);
  const std::string god_ = ":god!user@127.0.0.1 ";
  constexpr const char* told = ":Solvane NOTICE %s :*** GOD MODE: god set modes on #c without operator privileges";
  // One notice per command, before the letters, whatever they change; the
  // god-mode sender passes the owner and admin tests too.
  EXPECT_EQ(Exchange(*god, "MODE #c +ntq-q alice alice"),
            (Lines{Sprintf(told, "god"), god_ + "MODE #c +n+t-q alice"}));
  EXPECT_EQ(Drain(*watcher), Lines{Sprintf(told, "watcher")});
  EXPECT_EQ(Exchange(*god, "MODE #c +X"), Lines{Sprintf(told, "god")});
  EXPECT_EQ(Drain(*watcher), Lines{Sprintf(told, "watcher")});
  // With a rank of its own no notice is sent.
  r.ch->SetRank(r.Get("god"), Rank::Halfop, true);
  EXPECT_EQ(Exchange(*god, "MODE #c -n"), Lines{god_ + "MODE #c -n"});
  EXPECT_EQ(Drain(*watcher), Lines{});
  EXPECT_EQ(Drain(*alice), (Lines{god_ + "MODE #c +n+t-q alice", god_ + "MODE #c -n"}));
  // God mode does not make a non-member one.
  r.f.registry().GetOrCreateChannel("#other");
  EXPECT_EQ(Exchange(*god, "MODE #other +n"), Lines{":Solvane 442 god #other :You're not on that channel"});
}

TEST(ChannelMode, GodModeNeedsThePermission) {
  TempDir dir;
  dir.Write("opers.json", R"({"classes": [{"name": "helper", "permissions": ["stealth_mode"]}],
                              "opers": [{"name": "god", "class": "helper"}]})");
  auto cfg = RoomConfig();
  cfg->OperConfig.Enable = true;
  cfg->OperConfig.ConfigFile = dir.File("opers.json");
  Room r(cfg);
  auto god = r.Member("god");
  ASSERT_TRUE(god);
  r.MakeOper("god", "o");
  r.Get("god")->SetMode('G', true);
  EXPECT_EQ(Exchange(*god, "MODE #c +n"), Lines{":Solvane 482 god #c :You're not channel operator"});
  EXPECT_FALSE(r.ch->HasMode('n'));
}

// JOIN refusals set up through MODE: key, limit, invite-only, bans and the
// exception lists, end to end.
TEST(ChannelMode, JoinFollowsTheModesAndLists) {
  Room r;
  auto alice = r.Member("alice", {Rank::Operator});
  auto bob = r.User("bob");
  ASSERT_TRUE(alice && bob);
  auto b = r.Get("bob");
  const std::string joined = ":bob!user@127.0.0.1 JOIN :#c";
  // The modes alice sets and their echo, then bob's JOIN and the refusal
  // it meets ("" for admission, after which bob leaves again).
  struct Case {
    const char* modes;
    const char* echo;
    const char* join;
    const char* refusal;
  } cases[] = {
      {"+k secret", "+k secret", "JOIN #c", ":Solvane 475 bob #c :Cannot join channel (+k)"},
      {"", "", "JOIN #c Secret", ":Solvane 475 bob #c :Cannot join channel (+k)"},
      {"", "", "JOIN #c secret", ""},
      {"-k+l 1", "-k+l 1", "JOIN #c", ":Solvane 471 bob #c :Cannot join channel (+l)"},
      {"+l 2", "+l 2", "JOIN #c", ""},
      {"-l+b bob", "-l+b bob!*@*", "JOIN #c", ":Solvane 474 bob #c :Cannot join channel (+b)"},
      {"+e *!*@127.0.0.1", "+e *!*@127.0.0.1", "JOIN #c", ""},
      {"-e *!*@127.0.0.1", "-e *!*@127.0.0.1", "JOIN #c", ":Solvane 474 bob #c :Cannot join channel (+b)"},
      // ~R: clients without an account.
      {"-b+b bob ~R", "-b+b bob!*@* ~R", "JOIN #c", ":Solvane 474 bob #c :Cannot join channel (+b)"},
      {"-b+b ~R ~q:bob", "-b+b ~R ~q:bob!*@*", "JOIN #c", ""},  // a quiet does not keep out
      {"-b+i ~q:bob", "-b+i ~q:bob!*@*", "JOIN #c", ":Solvane 473 bob #c :Cannot join channel (+i)"},
      {"+I bob", "+I bob!*@*", "JOIN #c", ""},
      {"-I bob", "-I bob!*@*", "JOIN #c", ":Solvane 473 bob #c :Cannot join channel (+i)"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.modes) + " / " + tc.join);
    if (*tc.modes) {
      EXPECT_EQ(Exchange(*alice, std::string("MODE #c ") + tc.modes), Lines{kAlice + "MODE #c " + tc.echo});
    }
    Lines got = Exchange(*bob, tc.join);
    if (*tc.refusal) {
      EXPECT_EQ(got, Lines{tc.refusal});
      EXPECT_FALSE(r.ch->HasClient(*b));
      continue;
    }
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), joined);
    EXPECT_EQ(got.back(), ":Solvane 366 bob #c :End of /NAMES list");
    EXPECT_TRUE(r.ch->HasClient(*b));
    EXPECT_EQ(Drain(*alice), Lines{joined});
    Lines parted = Exchange(*bob, "PART #c");
    EXPECT_EQ(Drain(*alice), parted);
    EXPECT_FALSE(r.ch->HasClient(*b));
  }
}

// What clients send right after joining, answered to operator and member.
TEST(ChannelMode, QueriesAfterARealJoin) {
  ServerFixture f;  // default modes +nt
  auto alice = f.Registered("alice");
  auto bob = f.Registered("bob");
  ASSERT_TRUE(alice && bob);
  ASSERT_EQ(Exchange(*alice, "JOIN #new").back(), ":Solvane 366 alice #new :End of /NAMES list");
  ASSERT_EQ(Exchange(*alice, "MODE #new +b x").size(), 1u);
  ASSERT_EQ(Exchange(*bob, "JOIN #new").back(), ":Solvane 366 bob #new :End of /NAMES list");
  for (auto* c : {alice.get(), bob.get()}) {
    std::string nick = c == alice.get() ? "alice" : "bob";
    SCOPED_TRACE(nick);
    Drain(*c);
    Lines modes = Exchange(*c, "MODE #new");
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0], ":Solvane 324 " + nick + " #new +nt");
    EXPECT_EQ(modes[1].rfind(":Solvane 329 " + nick + " #new ", 0), 0u) << modes[1];
    Lines got = Exchange(*c, "MODE #new b");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].rfind(":Solvane 367 " + nick + " #new x!*@* alice!user@127.0.0.1 ", 0), 0u) << got[0];
    EXPECT_EQ(got[1], ":Solvane 368 " + nick + " #new :End of channel ban list");
  }
}

// One command applies at most MODES (20) changes with an argument and 20
// without; each list is shown once. Operators' SAMODE is not limited.
TEST(ChannelMode, AtMostModesChangesPerCommand) {
  Room r;
  auto alice = r.Member("alice", {Rank::Operator});
  auto bob = r.Member("bob");
  ASSERT_TRUE(alice && bob);
  auto repeat = [](std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  auto masks = [](const char* stem, size_t from, size_t to, const char* suffix) {
    std::string out;
    for (size_t i = from; i <= to; ++i) out += std::string(" ") + stem + std::to_string(i) + suffix;
    return out;
  };
  // 400 masks in one line: 20 are set and one short line goes to everyone.
  const std::string echo = kAlice + "MODE #c " + repeat("+b", 20) + masks("m", 1, 20, "!*@*");
  EXPECT_EQ(Exchange(*alice, "MODE #c +" + repeat("b", 400) + masks("m", 1, 400, "")), Lines{echo});
  EXPECT_EQ(Drain(*bob), Lines{echo});
  EXPECT_LT(echo.size(), 300u);
  EXPECT_EQ(r.ch->GetBans().size(), 20u);
  // Flags after the masks still count apart.
  EXPECT_EQ(Exchange(*alice, "MODE #c +" + repeat("b", 25) + "nt" + masks("x", 1, 25, "")),
            Lines{kAlice + "MODE #c " + repeat("+b", 20) + "+n+t" + masks("x", 1, 20, "!*@*")});
  EXPECT_EQ(Exchange(*alice, "MODE #c " + repeat("+m-m", 15)), Lines{kAlice + "MODE #c " + repeat("+m-m", 10)});
  // A list asked for many times is shown once.
  Drain(*bob);
  Lines listed = Exchange(*bob, "MODE #c " + repeat("b", 50));
  EXPECT_EQ(listed.size(), 41u);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), ":Solvane 368 bob #c :End of channel ban list"), 1);
  // SAMODE applies every change it announces.
  r.MakeOper("alice");
  std::string samode = "MODE #c +" + repeat("b", 30) + masks("s", 1, 30, "");
  EXPECT_EQ(Exchange(*alice, "SA" + samode), Lines{kAlice + samode});
  EXPECT_EQ(r.ch->GetBans().size(), 70u);
}
