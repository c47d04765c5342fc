// Mask matching, extended bans, the ban/exception/quiet tests and the
// channel's mask-list operations.
#include <gtest/gtest.h>

#include <chrono>

#include "channel.h"
#include "detached_clients.h"

using namespace solvane;
using namespace solvane::testing;

namespace {

MaskSubject alice() {
  MaskSubject s;
  s.nick = "Alice";
  s.user = "ali";
  s.host = "192.0.2.7";
  s.realname = "Alice Liddell";
  s.account = "Alice";
  s.serverName = "Solvane";
  return s;
}

}  // namespace

TEST(ExtendedBan, EveryTypeAgainstOneSubject) {
  MaskSubject base = alice();
  MaskSubject anon = base;
  anon.account = "";
  MaskSubject tls = base;
  tls.ssl = true;
  MaskSubject oper = base;
  oper.oper = true;
  struct Case {
    const char* mask;
    const MaskSubject* subject;
    bool want;
  } cases[] = {
      // a: exact account, or no account without a parameter
      {"~a:Alice", &base, true},
      {"~a:alice", &base, false},
      {"~a", &base, false},
      {"~a", &anon, true},
      {"~a:", &anon, true},
      // R: no account, parameter ignored
      {"~R", &anon, true},
      {"~R:whatever", &anon, true},
      {"~R", &base, false},
      // Z / z: TLS or not
      {"~Z", &tls, true},
      {"~Z", &base, false},
      {"~z", &base, true},
      {"~z", &tls, false},
      // o: IRC operator
      {"~o", &oper, true},
      {"~o", &base, false},
      // h, i: host pattern, required
      {"~h:192.0.2.*", &base, true},
      {"~i:192.0.2.*", &base, true},
      {"~h:198.51.100.*", &base, false},
      {"~h", &base, false},
      {"~h:", &base, false},
      // u, r, n, s: user, real name, nick, server name patterns, required
      {"~u:AL?", &base, true},
      {"~u:bob", &base, false},
      {"~u", &base, false},
      {"~r:alice*", &base, true},
      {"~r:bob*", &base, false},
      {"~r", &base, false},
      {"~n:alice", &base, true},
      {"~n:al*", &base, true},
      {"~n:bob", &base, false},
      {"~n", &base, false},
      {"~s:solv*", &base, true},
      {"~s:other", &base, false},
      {"~s", &base, false},
      // q, m: everyone without a parameter, else a mask pattern
      {"~q", &base, true},
      {"~m", &anon, true},
      {"~q:", &base, true},
      {"~q:*!*@192.0.2.7", &base, true},
      {"~m:bob!*@*", &base, false},
      // Without a colon the type and parameter are split at white space.
      {"~n alice", &base, true},
      {"~n bob", &base, false},
      // Only the first colon splits: the parameter keeps the rest.
      {"~a:Al:ce", &base, false},
      // Unknown or multi-byte types, and "~" alone, match nobody.
      {"~x:anything", &base, false},
      {"~ab:x", &base, false},
      {"~ab", &base, false},
      {"~", &base, false},
      {"~:x", &base, false},
      {"~\xC3\xA9:x", &base, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matchesBanMask(c.mask, *c.subject), c.want) << c.mask;
}

TEST(ExtendedBan, ChannelTypesLookTheRegistryUp) {
  DetachedClients pool;
  auto member = pool.Make("Alice");
  auto outsider = pool.Make("Bob");
  pool.registry().GetOrCreateChannel("#Staff")->AddClient(member, "o");
  auto in = MaskSubject::Of(*member);
  auto out = MaskSubject::Of(*outsider);
  struct Case {
    const char* mask;
    bool member, outsider;
  } cases[] = {
      {"~c:#staff", true, false},
      {"~j:#STAFF", true, false},
      {"~c:staff", false, false},  // no "#"
      {"~c", false, false},
      {"~c:", false, false},
      {"~c:#nowhere", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matchesBanMask(c.mask, in), c.member) << c.mask;
    EXPECT_EQ(matchesBanMask(c.mask, out), c.outsider) << c.mask;
  }
}

TEST(MaskSubject, ReadsTheClientAndItsServer) {
  DetachedClients pool;
  auto c = pool.Make("Alice", "ali", "192.0.2.7");
  c->SetRealname("Alice Liddell");
  c->SetAccount("acct");
  c->SetOper(true);
  auto s = MaskSubject::Of(*c);
  EXPECT_EQ(s.MatchText(), "Alice!ali@192.0.2.7");
  EXPECT_EQ(s.realname, "Alice Liddell");
  EXPECT_EQ(s.account, "acct");
  EXPECT_TRUE(s.oper);
  EXPECT_FALSE(s.ssl);
  EXPECT_EQ(s.serverName, "Solvane");
  EXPECT_EQ(s.registry, &pool.registry());
}

TEST(PlainMask, MatchesNickUserAndRealHost) {
  MaskSubject s = alice();
  struct Case {
    const char* mask;
    bool want;
  } cases[] = {
      {"*!*@192.0.2.*", true},
      {"ALICE!*@*", true},
      {"alice!ali@192.0.2.7", true},
      {"*!*@192.0.3.*", false},
      {"bob!*@*", false},
      {"[abc", false},  // malformed
  };
  for (const auto& c : cases) EXPECT_EQ(matchesBanMask(c.mask, s), c.want) << c.mask;
  s.nick = "a/b";
  EXPECT_FALSE(matchesBanMask("a*b!*@*", s));  // "*" does not cross "/"
}

TEST(ChannelMasks, BanExceptionAndQuietPrecedence) {
  DetachedClients pool;
  auto near = pool.Make("near", "u", "192.0.2.7");
  auto far = pool.Make("far", "u", "198.51.100.1");
  auto ch = Channel::NewChannel("#t");
  EXPECT_FALSE(ch->IsBanned(*near));
  ch->AddBan("*!*@*");
  EXPECT_TRUE(ch->IsBanned(*near));
  ch->AddException("*!*@192.0.2.7");
  EXPECT_FALSE(ch->IsBanned(*near));
  EXPECT_TRUE(ch->IsBanned(*far));
  // An exception with no ban bans nobody; exceptions do not lift quiets.
  ch->RemoveBan("*!*@*");
  EXPECT_FALSE(ch->IsBanned(*far));
  ch->AddQuiet("near!*@*");
  EXPECT_TRUE(ch->IsQuieted(*near));
  EXPECT_FALSE(ch->IsQuieted(*far));
  // Extended bans serve in every list but the invite exceptions.
  ch->AddBan("~n:far");
  EXPECT_TRUE(ch->IsBanned(*far));
  ch->AddQuiet("~q");
  EXPECT_TRUE(ch->IsQuieted(*far));
}

TEST(ChannelMasks, InviteExceptionsArePlainPatterns) {
  DetachedClients pool;
  auto c = pool.Make("alice", "u", "192.0.2.7");
  auto ch = Channel::NewChannel("#t");
  EXPECT_FALSE(ch->IsInvited(*c));
  ch->AddInviteException("~q");  // not an extended ban here
  EXPECT_FALSE(ch->IsInvited(*c));
  ch->AddInviteException("ALICE!*@192.0.2.*");
  EXPECT_TRUE(ch->IsInvited(*c));
}

TEST(ChannelMasks, ListOperationsKeepOrderRefuseDuplicatesAndCompareBytes) {
  struct List {
    const char* name;
    char letter;
    MaskAdd (Channel::*add)(std::string, size_t, std::string);
    bool (Channel::*remove)(std::string_view);
    std::vector<std::string> (Channel::*get)() const;
  } lists[] = {
      {"bans", 'b', &Channel::AddBan, &Channel::RemoveBan, &Channel::GetBans},
      {"quiets", 'q', &Channel::AddQuiet, &Channel::RemoveQuiet, &Channel::GetQuiets},
      {"exceptions", 'e', &Channel::AddException, &Channel::RemoveException, &Channel::GetExceptions},
      {"invite exceptions", 'I', &Channel::AddInviteException, &Channel::RemoveInviteException,
       &Channel::GetInviteExceptions},
  };
  using V = std::vector<std::string>;
  for (const auto& l : lists) {
    auto ch = Channel::NewChannel("#t");
    Channel& c = *ch;
    auto before = std::chrono::system_clock::now();
    EXPECT_EQ((c.*l.add)("b!*@*", 3, "op!u@h"), MaskAdd::Added) << l.name;
    EXPECT_EQ((c.*l.add)("a!*@*", 3, ""), MaskAdd::Added) << l.name;
    EXPECT_EQ((c.*l.add)("b!*@*", 3, "other!u@h"), MaskAdd::Duplicate) << l.name;
    EXPECT_EQ((c.*l.add)("B!*@*", 3, "op!u@h"), MaskAdd::Added) << l.name;  // other bytes: another entry
    EXPECT_EQ((c.*l.add)("~c:#x", 3, "op!u@h"), MaskAdd::Full) << l.name;
    EXPECT_EQ((c.*l.add)("~c:#x", 4, "op!u@h"), MaskAdd::Added) << l.name;
    EXPECT_EQ((c.*l.add)(std::string(kMaxMaskLength + 1, 'x'), 10, "op!u@h"), MaskAdd::TooLong) << l.name;
    EXPECT_EQ((c.*l.add)(std::string(kMaxMaskLength, 'x'), 10, "op!u@h"), MaskAdd::Added) << l.name;
    // Each entry keeps its setter (a duplicate does not replace it) and time.
    std::string setters;
    for (const auto& e : c.GetListEntries(l.letter)) {
      setters += e.mask.substr(0, 5) + "=" + e.setBy + " ";
      EXPECT_GE(e.setAt, before) << l.name;
      EXPECT_LE(e.setAt, std::chrono::system_clock::now()) << l.name;
    }
    EXPECT_EQ(setters, "b!*@*=op!u@h a!*@*= B!*@*=op!u@h ~c:#x=op!u@h xxxxx=op!u@h ") << l.name;
    EXPECT_EQ((c.*l.get)(), (V{"b!*@*", "a!*@*", "B!*@*", "~c:#x", std::string(kMaxMaskLength, 'x')})) << l.name;
    EXPECT_FALSE((c.*l.remove)("A!*@*")) << l.name;  // differs in case: nothing
    EXPECT_FALSE((c.*l.remove)("nothere")) << l.name;
    EXPECT_TRUE((c.*l.remove)("b!*@*")) << l.name;
    EXPECT_FALSE((c.*l.remove)("b!*@*")) << l.name;
    EXPECT_EQ((c.*l.get)(), (V{"a!*@*", "B!*@*", "~c:#x", std::string(kMaxMaskLength, 'x')})) << l.name;
    // Removed and set again: the new setter.
    EXPECT_EQ((c.*l.add)("b!*@*", 10, "again!u@h"), MaskAdd::Added) << l.name;
    EXPECT_EQ(c.GetListEntries(l.letter).back().setBy, "again!u@h") << l.name;
  }
  // Bans and quiets share the ban list's size; the other lists count alone.
  auto shared = Channel::NewChannel("#s");
  EXPECT_EQ(shared->AddBan("a!*@*", 2), MaskAdd::Added);
  EXPECT_EQ(shared->AddQuiet("b!*@*", 2), MaskAdd::Added);
  EXPECT_EQ(shared->AddBan("c!*@*", 2), MaskAdd::Full);
  EXPECT_EQ(shared->AddQuiet("c!*@*", 2), MaskAdd::Full);
  EXPECT_EQ(shared->AddException("c!*@*", 1), MaskAdd::Added);
  EXPECT_EQ(shared->AddInviteException("c!*@*", 1), MaskAdd::Added);
  // The lists are separate.
  auto ch = Channel::NewChannel("#t");
  ch->AddBan("x");
  EXPECT_TRUE(ch->GetQuiets().empty());
  EXPECT_TRUE(ch->GetExceptions().empty());
  EXPECT_TRUE(ch->GetInviteExceptions().empty());
  EXPECT_EQ(ch->GetBans(), V{"x"});
}
