// The Channel record: membership, ranks, modes, renames, the speaking test
// and the admission checks of JOIN.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "channel.h"
#include "detached_clients.h"
#include "slowdown.h"

using namespace solvane;
using namespace solvane::testing;

namespace {

unsigned bit(Rank r) { return RankBit(r); }

}  // namespace

TEST(Channel, FounderRankForEveryFounderMode) {
  struct Case {
    const char* mode;
    unsigned ranks;
  } cases[] = {
      {"q", bit(Rank::Owner)},    {"a", bit(Rank::Admin)},    {"o", bit(Rank::Operator)},
      {"h", bit(Rank::Halfop)},   {"v", bit(Rank::Voice)},    {"", bit(Rank::Operator)},
      {"x", bit(Rank::Operator)}, {"qo", bit(Rank::Operator)}, {"Q", bit(Rank::Operator)},
  };
  for (const auto& c : cases) {
    DetachedClients pool;
    auto first = pool.Make("first");
    auto second = pool.Make("second");
    auto ch = Channel::NewChannel("#t");
    ch->AddClient(first, c.mode);
    ch->AddClient(second, c.mode);
    EXPECT_EQ(ch->Ranks(*first), c.ranks) << "founder_mode \"" << c.mode << "\"";
    EXPECT_EQ(ch->Ranks(*second), 0u) << "founder_mode \"" << c.mode << "\"";
  }
}

TEST(Channel, FounderRuleCountsAfterInsertion) {
  // A channel that existed empty gives its first member the founder rank,
  // also after the previous members left.
  DetachedClients pool;
  auto a = pool.Make("a");
  auto b = pool.Make("b");
  auto ch = Channel::NewChannel("#t");
  ch->AddClient(a, "o");
  ch->RemoveClient(a);
  EXPECT_EQ(ch->GetClientCount(), 0u);
  ch->AddClient(b, "q");
  EXPECT_TRUE(ch->IsOwner(*b));
}

TEST(Channel, AddingAMemberTwiceChangesNothing) {
  DetachedClients pool;
  auto a = pool.Make("Alice");
  auto ch = Channel::NewChannel("#T");
  ch->AddClient(a, "o");
  ch->SetRank(a, Rank::Operator, false);
  ch->AddClient(a, "o");  // already a member: no founder rank again
  EXPECT_EQ(ch->GetClientCount(), 1u);
  EXPECT_EQ(ch->Ranks(*a), 0u);
  auto set = a->GetChannels();
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set.begin()->first, "#t");
  EXPECT_EQ(set.begin()->second, ch);
}

TEST(Channel, RemovingTheLastMemberLeavesAnEmptyChannel) {
  DetachedClients pool;
  auto a = pool.Make("a");
  auto ch = pool.registry().GetOrCreateChannel("#t");
  ch->AddClient(a, "o");
  ch->RemoveClient(a);
  EXPECT_EQ(ch->GetClientCount(), 0u);
  EXPECT_FALSE(ch->HasClient(*a));
  EXPECT_FALSE(ch->IsOperator(*a));
  EXPECT_TRUE(a->GetChannels().empty());
  EXPECT_EQ(pool.registry().GetChannel("#t"), ch);  // the caller removes it
  EXPECT_TRUE(ch->GetClients()->empty());
}

// A leave from a record the registry has dropped (a late QUIT or cleanup
// walking an old copy of the set) while the client is already in the new
// record of that name must leave the client's entry for the new one.
TEST(Channel, LeavingAnOlderRecordOfTheNameKeepsTheNewOne) {
  DetachedClients pool;
  auto a = pool.Make("a");
  auto old = Channel::NewChannel("#t");
  auto now = Channel::NewChannel("#T");
  old->AddClient(a, "o");
  old->RemoveClient(a);
  now->AddClient(a, "o");
  old->RemoveClient(a);
  ASSERT_EQ(a->GetChannels().size(), 1u);
  EXPECT_EQ(a->GetChannels().begin()->second, now);
  EXPECT_TRUE(now->HasClient(*a));
}

TEST(Channel, RanksAreIndependentAndListedHighestFirst) {
  DetachedClients pool;
  auto a = pool.Make("a");
  auto b = pool.Make("b");
  auto ch = Channel::NewChannel("#t");
  ch->AddClient(a, "o");
  ch->AddClient(b, "o");
  ch->SetRank(a, Rank::Voice, true);
  EXPECT_TRUE(ch->IsOperator(*a));
  EXPECT_TRUE(ch->IsVoice(*a));
  ch->SetRank(a, Rank::Operator, false);
  EXPECT_FALSE(ch->IsOperator(*a));
  EXPECT_TRUE(ch->IsVoice(*a));
  for (const auto& r : kRanks) ch->SetRank(b, r.rank, true);
  EXPECT_EQ(ch->RankSymbols(*b), "~&@%+");
  EXPECT_EQ(RankSymbolsOf(bit(Rank::Halfop) | bit(Rank::Owner)), "~%");
  EXPECT_EQ(RankSymbolsOf(0), "");
  unsigned seen = 0;
  for (const auto& m : ch->GetMemberRanks()) {
    EXPECT_EQ(m.ranks, m.client == a ? bit(Rank::Voice) : 0x1Fu);
    seen |= m.client == a ? 1 : 2;
  }
  EXPECT_EQ(seen, 3u);
}

TEST(Channel, ModesKeyAndLimit) {
  auto ch = Channel::NewChannel("#t");
  EXPECT_EQ(ch->GetModes(), "");
  ch->SetMode('n', true);
  ch->SetMode('t', true);
  std::string modes = ch->GetModes();
  EXPECT_TRUE(modes == "+nt" || modes == "+tn") << modes;
  ch->SetKey("secret");
  ch->SetMode('k', true);
  ch->SetMode('k', false);
  EXPECT_EQ(ch->Key(), "secret");  // the mode alone does not clear the key
  ch->SetLimit(5);
  EXPECT_EQ(ch->Limit(), 5);
}

TEST(Channel, ANickChangeKeepsMembershipAndRanks) {
  // Members are the clients themselves: a rename touches no channel.
  DetachedClients pool;
  auto bob = pool.Make("Bob");
  auto ch = Channel::NewChannel("#t");
  ch->AddClient(bob, "o");
  ch->SetRank(bob, Rank::Voice, true);
  pool.registry().ClaimNick(bob, "Rob");
  EXPECT_TRUE(ch->HasClient(*bob));
  EXPECT_TRUE(ch->IsOperator(*bob));
  EXPECT_TRUE(ch->IsVoice(*bob));
  EXPECT_FALSE(ch->HasNick("bob"));
  EXPECT_TRUE(ch->HasNick("ROB"));
  // A newcomer under the old nick inherits nothing.
  auto newcomer = pool.Make("bob");
  EXPECT_FALSE(ch->HasClient(*newcomer));
  EXPECT_EQ(ch->Ranks(*newcomer), 0u);
  EXPECT_EQ(ch->RemoveClient(bob), 0u);
  EXPECT_EQ(ch->GetClientCount(), 0u);
  EXPECT_EQ(ch->Ranks(*bob), 0u);
}

TEST(Channel, CanSendMessageForEveryRank) {
  struct Case {
    const char* who;
    unsigned ranks;
    bool plain, quieted, moderated;
  } cases[] = {
      {"none", 0, true, false, false},
      {"owner", bit(Rank::Owner), true, true, true},
      {"admin", bit(Rank::Admin), true, false, false},
      {"operator", bit(Rank::Operator), true, true, true},
      {"halfop", bit(Rank::Halfop), true, true, true},
      {"voice", bit(Rank::Voice), true, false, true},
      {"admin+voice", bit(Rank::Admin) | bit(Rank::Voice), true, false, true},
  };
  for (const auto& c : cases) {
    DetachedClients pool;
    auto founder = pool.Make("founder");
    auto m = pool.Make("member", "u", "192.0.2.7");
    auto ch = Channel::NewChannel("#t");
    ch->AddClient(founder, "o");
    ch->AddClient(m, "o");
    for (const auto& r : kRanks)
      if (c.ranks & bit(r.rank)) ch->SetRank(m, r.rank, true);
    EXPECT_EQ(ch->CanSendMessage(*m), c.plain) << c.who;
    ch->AddQuiet("*!*@192.0.2.*");
    EXPECT_EQ(ch->CanSendMessage(*m), c.quieted) << c.who << " quieted";
    ch->RemoveQuiet("*!*@192.0.2.*");
    ch->SetMode('m', true);
    EXPECT_EQ(ch->CanSendMessage(*m), c.moderated) << c.who << " moderated";
    // A ban exception does not lift a quiet.
    ch->SetMode('m', false);
    ch->AddException("*!*@*");
    ch->AddQuiet("member!*@*");
    EXPECT_EQ(ch->CanSendMessage(*m), c.quieted) << c.who << " quieted with exception";
  }
}

TEST(Channel, ChannelOperatorTest) {
  DetachedClients pool;
  auto founder = pool.Make("founder");
  auto m = pool.Make("member");
  auto ch = Channel::NewChannel("#t");
  ch->AddClient(founder, "o");
  ch->AddClient(m, "o");
  struct Case {
    Rank rank;
    bool passes;
  } cases[] = {{Rank::Owner, true}, {Rank::Admin, false}, {Rank::Operator, true},
               {Rank::Halfop, true}, {Rank::Voice, false}};
  for (const auto& c : cases) {
    ch->SetRank(m, c.rank, true);
    EXPECT_EQ(IsChannelOperator(*ch, *m), c.passes) << static_cast<int>(c.rank);
    ch->SetRank(m, c.rank, false);
  }
  EXPECT_FALSE(IsChannelOperator(*ch, *m));
  m->SetMode('G', true);
  EXPECT_FALSE(IsChannelOperator(*ch, *m));  // G without operator status
  m->SetOper(true);
  EXPECT_TRUE(IsChannelOperator(*ch, *m));
}

TEST(ChannelAdmit, RefusalsInOrder) {
  struct Case {
    const char* name;
    const char* key;          // given key
    bool keyed, full, banned, inviteOnly;
    AdmitResult want;
  } cases[] = {
      {"open", "", false, false, false, false, AdmitResult::Ok},
      {"right key", "k", true, false, false, false, AdmitResult::Ok},
      {"wrong key", "K", true, false, false, false, AdmitResult::BadKey},
      {"no key given", "", true, false, false, false, AdmitResult::BadKey},
      {"full", "", false, true, false, false, AdmitResult::Full},
      {"banned", "", false, false, true, false, AdmitResult::Banned},
      {"invite only", "", false, false, false, true, AdmitResult::InviteOnly},
      {"key before limit", "x", true, true, true, true, AdmitResult::BadKey},
      {"limit before ban", "k", true, true, true, true, AdmitResult::Full},
      {"ban before invite", "", false, false, true, true, AdmitResult::Banned},
  };
  for (const auto& c : cases) {
    DetachedClients pool;
    auto founder = pool.Make("founder");
    auto joiner = pool.Make("joiner", "u", "192.0.2.7");
    auto ch = Channel::NewChannel("#t");
    ch->AddClient(founder, "o");
    if (c.keyed) {
      ch->SetMode('k', true);
      ch->SetKey("k");
    }
    ch->SetMode('l', true);
    ch->SetLimit(c.full ? 1 : 2);
    if (c.banned) ch->AddBan("joiner!*@*");
    ch->SetMode('i', c.inviteOnly);
    EXPECT_EQ(ch->Admit(joiner, c.key, false, "o"), c.want) << c.name;
    EXPECT_EQ(ch->HasClient(*joiner), c.want == AdmitResult::Ok) << c.name;
    // God mode skips every check.
    if (c.want != AdmitResult::Ok) {
      EXPECT_EQ(ch->Admit(joiner, c.key, true, "o"), AdmitResult::Ok) << c.name;
      EXPECT_TRUE(ch->HasClient(*joiner)) << c.name;
    }
    EXPECT_EQ(ch->Admit(joiner, c.key, false, "o"), AdmitResult::AlreadyMember) << c.name;
    EXPECT_EQ(ch->Admit(joiner, c.key, true, "o"), AdmitResult::AlreadyMember) << c.name;
  }
}

TEST(ChannelAdmit, KeyModeWithoutKeyAndLimitZero) {
  DetachedClients pool;
  auto a = pool.Make("a");
  auto ch = Channel::NewChannel("#t");
  ch->SetMode('k', true);  // no key set: both keys are empty
  EXPECT_EQ(ch->Admit(a, "", false, "o"), AdmitResult::Ok);
  EXPECT_TRUE(ch->IsOperator(*a));  // the first admitted member is founder
  auto b = pool.Make("b");
  ch->SetMode('l', true);
  ch->SetLimit(0);
  EXPECT_EQ(ch->Admit(b, "", false, "o"), AdmitResult::Full);
  ch->SetMode('l', false);
  EXPECT_EQ(ch->Admit(b, "", false, "o"), AdmitResult::Ok);
}

TEST(ChannelAdmit, InviteOnlyAdmitsInvitedAndExceptedClients) {
  DetachedClients pool;
  auto founder = pool.Make("founder");
  auto invited = pool.Make("invited");
  auto excepted = pool.Make("excepted", "u", "203.0.113.9");
  auto stranger = pool.Make("stranger");
  auto ch = pool.registry().GetOrCreateChannel("#t");
  ch->AddClient(founder, "o");
  ch->SetMode('i', true);
  ch->AddInviteException("*!*@203.0.113.*");
  invited->AddInvite(ch);
  EXPECT_TRUE(invited->IsInvitedTo(*ch));
  EXPECT_FALSE(ch->IsInvited(*invited));  // IsInvited reads the masks only
  EXPECT_EQ(ch->Admit(stranger, "", false, "o"), AdmitResult::InviteOnly);
  EXPECT_EQ(ch->Admit(invited, "", false, "o"), AdmitResult::Ok);
  EXPECT_EQ(ch->Admit(excepted, "", false, "o"), AdmitResult::Ok);
  // A ban still refuses an invited client.
  stranger->AddInvite(ch);
  ch->AddBan("stranger!*@*");
  EXPECT_EQ(ch->Admit(stranger, "", false, "o"), AdmitResult::Banned);
  // An invitation names one channel record: a later channel of the same
  // name does not honour it.
  auto later = Channel::NewChannel("#T");
  later->SetMode('i', true);
  EXPECT_FALSE(stranger->IsInvitedTo(*later));
  EXPECT_EQ(later->Admit(stranger, "", false, "o"), AdmitResult::InviteOnly);
  stranger->RemoveInvite(*ch);
  EXPECT_FALSE(stranger->IsInvitedTo(*ch));
}

// Cleanup marks a client disconnected before it reads the channel set it
// leaves, so a channel that added it afterwards would keep it for ever.
TEST(ChannelAdmit, AClientMarkedDisconnectedIsNeverAdded) {
  DetachedClients pool;
  auto leaving = pool.Make("leaving");
  auto later = pool.Make("later");
  leaving->Close();
  auto ch = Channel::NewChannel("#t");
  for (bool bypass : {false, true})
    EXPECT_EQ(ch->Admit(leaving, "", bypass, "o", MakeLine(":leaving JOIN :#t")), AdmitResult::Gone) << bypass;
  ch->AddClient(leaving, "o");
  EXPECT_EQ(ch->GetClientCount(), 0u);
  EXPECT_EQ(leaving->ChannelCount(), 0u);
  // The refused client took no place: the next joiner is the founder.
  EXPECT_EQ(ch->Admit(later, "", false, "o"), AdmitResult::Ok);
  EXPECT_TRUE(ch->IsOperator(*later));
}

TEST(ChannelAdmit, ConcurrentJoinersCannotOverfillTheLimit) {
  for (int limit : {1, 3}) {
    DetachedClients pool;
    std::vector<std::shared_ptr<Client>> joiners;
    for (int i = 0; i < 16; ++i) joiners.push_back(pool.Make("j" + std::to_string(i)));
    auto ch = Channel::NewChannel("#t");
    ch->SetMode('l', true);
    ch->SetLimit(limit);
    ch->AddBan("nobody!*@*");  // the admission matches lists outside the lock
    std::atomic<int> admitted{0}, full{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (auto& j : joiners)
      threads.emplace_back([&, j] {
        while (!go.load()) std::this_thread::yield();
        auto r = ch->Admit(j, "", false, "o");
        if (r == AdmitResult::Ok) ++admitted;
        if (r == AdmitResult::Full) ++full;
      });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(admitted.load(), limit);
    EXPECT_EQ(full.load(), 16 - limit);
    EXPECT_EQ(ch->GetClientCount(), static_cast<size_t>(limit));
  }
}

TEST(ChannelAdmit, ListChangedDuringMatchingIsMatchedAgain) {
  // Joiners are admitted while a ban matching all of them comes and goes.
  // Admission matches a copy of the lists outside the lock, so it must
  // decide under the lock only if the lists are still the ones it matched:
  // then nobody joins while the ban is in place, and the member count read
  // just after adding the ban equals the count read just before removing it.
  // Without that check, a joiner that copied the lists before the ban joins
  // while the ban is there.
  constexpr int kJoiners = 160, kThreads = 4, kRounds = 3;
  DetachedClients pool;
  std::vector<std::shared_ptr<Client>> joiners;
  for (int i = 0; i < kJoiners; ++i) joiners.push_back(pool.Make("j" + std::to_string(i)));
  for (int round = 0; round < kRounds; ++round) {
    auto ch = Channel::NewChannel("#t" + std::to_string(round));
    // Masks that match nobody make each match take a while: a wide window.
    for (int i = 0; i < 200; ++i) ch->AddBan("filler" + std::to_string(i) + "!*@*");
    auto deadline = std::chrono::steady_clock::now() + Slow(std::chrono::seconds(10));
    std::atomic<int> admitted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = t; i < kJoiners; i += kThreads) {
          while (ch->Admit(joiners[i], "", false, "o") == AdmitResult::Banned &&
                 std::chrono::steady_clock::now() < deadline) {
          }
          ++admitted;
        }
      });
    int windows = 0, joinedUnderTheBan = 0;
    while (admitted.load() < kJoiners && std::chrono::steady_clock::now() < deadline) {
      ch->AddBan("j*!*@*");
      size_t before = ch->GetClientCount();
      for (int k = 0; k < 50; ++k) std::this_thread::yield();
      size_t after = ch->GetClientCount();
      ch->RemoveBan("j*!*@*");
      ++windows;
      if (after != before) ++joinedUnderTheBan;
      for (int k = 0; k < 50; ++k) std::this_thread::yield();
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(joinedUnderTheBan, 0) << "in " << windows << " windows, round " << round;
    EXPECT_EQ(ch->GetClientCount(), static_cast<size_t>(kJoiners));
    EXPECT_EQ(ch->GetBans().size(), 200u);
  }
}
