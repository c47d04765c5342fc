// INVITE, KICK and KNOCK over loopback, and the real host in channel lines.
#include <gtest/gtest.h>

#include "channel.h"
#include "channel_helpers.h"
#include "client.h"

using namespace solvane;
using namespace solvane::testing;

using Lines = std::vector<std::string>;

namespace {

struct Case {
  // Not owned: the test keeps the client alive while the rows run.
  TestClient* who;
  std::string line;
  std::string reply;
};

// Sends the rows in order and expects exactly one line for each. The client must have no unread
// lines when its row starts, or an old line would be taken for the reply.
void expectReplies(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    c.who->Send(c.line);
    // The placeholder makes a missing reply fail with a readable text instead of reading an empty
    // optional.
    EXPECT_EQ(c.who->ReadLine().value_or("<none>"), c.reply) << c.line;
    EXPECT_TRUE(c.who->Quiet()) << c.line;
  }
}

}  // namespace

// bob joins second and so has no rank, which the last part relies on: the same bob may invite
// while the channel is open and is refused once mode i is set.
TEST(Invite, ErrorsAndDelivery) {
  ServerFixture f;
  auto alice = JoinedClient(f, "alice", "#inv");
  auto bob = JoinedClient(f, "bob", "#inv");
  auto carol = f.Registered("carol");
  auto dave = f.Registered("dave");
  ASSERT_TRUE(alice && bob && carol && dave);
  // Clears bob's JOIN from alice's unread lines, so the Quiet check on her further down sees only
  // what the invitations cause.
  ReadThrough(*alice, ":bob!");
  expectReplies({
      {bob.get(), "INVITE carol", ":Solvane 461 bob INVITE :Not enough parameters"},
      {bob.get(), "INVITE nobody #inv", ":Solvane 401 bob nobody :No such nick/channel"},
      {bob.get(), "INVITE carol inv", ":Solvane 403 bob inv :No such channel"},
      {bob.get(), "INVITE carol #missing", ":Solvane 403 bob #missing :No such channel"},
      {dave.get(), "INVITE carol #inv", ":Solvane 442 dave #inv :You're not on that channel"},
      {bob.get(), "INVITE ALICE #inv", ":Solvane 443 bob ALICE #inv :is already on channel"},
  });
  // Without mode i no rank is needed; the target's own nick is used.
  bob->Send("INVITE CAROL #INV");
  // The nick comes back as carol registered it, while the channel name is kept as typed.
  EXPECT_EQ(bob->ReadLine().value_or(""), ":Solvane 341 bob carol #INV");
  EXPECT_EQ(carol->ReadLine().value_or(""), ":bob!user@127.0.0.1 INVITE carol #INV");
  EXPECT_TRUE(bob->Quiet());
  // The other members are not told of an invitation; alice did not enable invite-notify.
  EXPECT_TRUE(alice->Quiet());
  // With mode i it takes the channel-operator test.
  f.registry().GetChannel("#inv")->SetMode('i', true);
  expectReplies({{bob.get(), "INVITE dave #inv", ":Solvane 482 bob #inv :You're not channel operator"}});
  // A refused invitation must not reach its target.
  EXPECT_TRUE(dave->Quiet());
}

// Follows an invitation through both ways it ends: being used by a JOIN, and the invited client
// disconnecting.
TEST(Invite, AdmitsPastInviteOnlyOnceAndNotAfterReconnecting) {
  ServerFixture f;
  auto alice = JoinedClient(f, "alice", "#vip");
  auto dave = f.Registered("dave");
  auto erin = f.Registered("erin");
  ASSERT_TRUE(alice && dave && erin);
  f.registry().GetChannel("#vip")->SetMode('i', true);
  dave->Send("JOIN #vip");
  EXPECT_EQ(dave->ReadLine().value_or(""), ":Solvane 473 dave #vip :Cannot join channel (+i)");
  alice->Send("INVITE dave #vip");
  EXPECT_EQ(alice->ReadLine().value_or(""), ":Solvane 341 alice dave #vip");
  EXPECT_EQ(dave->ReadLine().value_or(""), ":alice!user@127.0.0.1 INVITE dave #vip");
  // The same JOIN was refused with 473 a moment ago, so only the invitation can have let dave in.
  ASSERT_TRUE(JoinMore(*dave, "dave", "#vip"));
  // Joining used the invitation up.
  dave->Send("PART #vip");
  EXPECT_EQ(dave->ReadLine().value_or(""), ":dave!user@127.0.0.1 PART #vip :Leaving");
  dave->Send("JOIN #vip");
  EXPECT_EQ(dave->ReadLine().value_or(""), ":Solvane 473 dave #vip :Cannot join channel (+i)");
  // An invitation ends with the connection.
  alice->Send("INVITE erin #vip");
  // Expect skips the lines of dave's JOIN and PART, which alice has not read; a plain ReadLine
  // would return one of those.
  EXPECT_EQ(alice->Expect(":Solvane 341 alice erin #vip"), ":Solvane 341 alice erin #vip");
  erin->Send("QUIT");
  ASSERT_TRUE(erin->WaitClosed());
  // alice and dave remain. Waiting for the count to fall to two makes sure that the old erin has
  // left before the nick is registered again.
  ASSERT_TRUE(f.WaitForClients(2));
  erin = f.Registered("erin");
  ASSERT_TRUE(erin);
  erin->Send("JOIN #vip");
  EXPECT_EQ(erin->ReadLine().value_or(""), ":Solvane 473 erin #vip :Cannot join channel (+i)");
}

// alice joins first and is the channel's operator, bob and carol have no rank, and god gets its
// power from mode G alone. dave and watcher stay outside the channel.
TEST(Kick, ErrorsGodModeAndRemoval) {
  ServerFixture f;
  auto alice = JoinedClient(f, "alice", "#k");
  auto bob = JoinedClient(f, "bob", "#k");
  auto carol = JoinedClient(f, "carol", "#k");
  auto god = JoinedClient(f, "god", "#k");
  auto outsider = f.Registered("dave");
  auto watcher = f.Registered("watcher");
  ASSERT_TRUE(alice && bob && carol && god && outsider && watcher);
  // god joined last, so reading up to its JOIN leaves these three with nothing unread before the
  // table starts.
  for (auto* c : {alice.get(), bob.get(), carol.get()}) ReadThrough(*c, ":god!");
  MakeOper(f, "watcher", "o");
  MakeOper(f, "god")->SetMode('G', true);
  expectReplies({
      {alice.get(), "KICK #k", ":Solvane 461 alice KICK :Not enough parameters"},
      {alice.get(), "KICK k bob", ":Solvane 403 alice k :No such channel"},
      {alice.get(), "KICK #gone bob", ":Solvane 403 alice #gone :No such channel"},
      {outsider.get(), "KICK #k bob", ":Solvane 442 dave #k :You're not on that channel"},
      {bob.get(), "KICK #k carol", ":Solvane 482 bob #k :You're not channel operator"},
      {alice.get(), "KICK #k nobody", ":Solvane 401 alice nobody :No such nick/channel"},
      {alice.get(), "KICK #k Dave", ":Solvane 441 alice Dave #k :They aren't on that channel"},
      {alice.get(), "KICK #k GOD :out", ":Solvane 481 alice GOD :Cannot kick user (GOD MODE)"},
  });
  // watcher is an IRC operator outside #k and still gets the notice. It names god by the
  // registered nick, although alice typed GOD.
  EXPECT_EQ(watcher->ReadLine().value_or(""),
            ":Solvane NOTICE watcher :*** GOD MODE: alice attempted to kick god from #k but was blocked");
  auto channel = f.registry().GetChannel("#k");
  EXPECT_TRUE(channel->HasNick("god"));
  // A god-mode member passes the channel-operator test itself.
  god->Send("KICK #k carol :bye   now");
  // carol is in the loop because the kicked member gets the line too. The three spaces in the
  // reason must arrive unchanged.
  for (auto* c : {alice.get(), bob.get(), carol.get(), god.get()})
    EXPECT_EQ(c->ReadLine().value_or(""), ":god!user@127.0.0.1 KICK #k carol :bye   now");
  EXPECT_FALSE(channel->HasNick("carol"));
  // Membership is recorded on both sides, in the channel and in the client, and a kick must clear
  // both.
  EXPECT_FALSE(f.registry().GetClient("carol")->IsInChannel("#k"));
  alice->Send("KICK #K BOB");
  // carol is left out, having been kicked already; the Quiet check on her below confirms that she
  // no longer hears the channel.
  for (auto* c : {alice.get(), bob.get(), god.get()})
    EXPECT_EQ(c->ReadLine().value_or(""), ":alice!user@127.0.0.1 KICK #K bob :No reason given");
  EXPECT_TRUE(alice->Quiet());
  EXPECT_TRUE(carol->Quiet());
  // Four joined and two were kicked, which leaves alice and god.
  EXPECT_EQ(channel->GetClientCount(), 2u);
}

TEST(Kick, AnEmptiedChannelIsDropped) {
  ServerFixture f;
  auto alice = JoinedClient(f, "alice", "#solo");
  ASSERT_TRUE(alice);
  // Kept so that the old channel can still be asked for its member count after the registry has
  // dropped it.
  auto channel = f.registry().GetChannel("#solo");
  channel->SetMode('s', true);
  alice->Send("KICK #solo alice");
  EXPECT_EQ(alice->ReadLine().value_or(""), ":alice!user@127.0.0.1 KICK #solo alice :No reason given");
  EXPECT_TRUE(alice->Quiet());
  EXPECT_FALSE(f.registry().GetChannel("#solo"));
  EXPECT_EQ(channel->GetClientCount(), 0u);
  // The next JOIN creates it afresh, without the old modes.
  alice->Send("JOIN #solo");
  // The "=" in the 353 line marks a channel that is not secret, so the mode s set above is gone.
  // alice is its operator again as the first to join.
  EXPECT_EQ(ReadLines(*alice, 2), (Lines{":alice!user@127.0.0.1 JOIN :#solo", ":Solvane 353 alice = #solo :@alice"}));
}

TEST(Knock, ReachesOwnersAdminsAndOperatorsOnly) {
  ServerFixture f;
  auto op = JoinedClient(f, "op", "#kn");
  auto admin = JoinedClient(f, "admin", "#kn");
  auto owner = JoinedClient(f, "owner", "#kn");
  auto half = JoinedClient(f, "half", "#kn");
  auto voice = JoinedClient(f, "voice", "#kn");
  auto frank = f.Registered("frank");
  ASSERT_TRUE(op && admin && owner && half && voice && frank);
  // voice joined last, so the others read up to its JOIN; voice itself has no later JOIN to read.
  for (auto* c : {op.get(), admin.get(), owner.get(), half.get()}) ReadThrough(*c, ":voice!");
  auto channel = f.registry().GetChannel("#kn");
  // op keeps the operator rank it got by joining first. With these four, the channel has one
  // member of each rank, two of them below operator.
  channel->SetRank(f.registry().GetClient("admin"), Rank::Admin, true);
  channel->SetRank(f.registry().GetClient("owner"), Rank::Owner, true);
  channel->SetRank(f.registry().GetClient("half"), Rank::Halfop, true);
  channel->SetRank(f.registry().GetClient("voice"), Rank::Voice, true);
  // 713 serves two refusals, told apart by the text: the sender is already a member, or the
  // channel has no mode i and can simply be joined.
  expectReplies({
      {frank.get(), "KNOCK", ":Solvane 461 frank KNOCK :Not enough parameters"},
      {frank.get(), "KNOCK #none", ":Solvane 403 frank #none :No such channel"},
      {op.get(), "KNOCK #kn", ":Solvane 713 op #kn :You are already on that channel"},
      {frank.get(), "KNOCK #kn", ":Solvane 713 frank #kn :Channel is open"},
  });
  channel->SetMode('i', true);
  frank->Send("KNOCK #KN");
  EXPECT_EQ(frank->ReadLine().value_or(""), ":Solvane 711 frank #KN :Your KNOCK has been delivered");
  for (auto* c : {op.get(), admin.get(), owner.get()})
    EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane KNOCK #KN :frank (user@127.0.0.1) has asked for an invite");
  // The text is kept as sent; the colon only marks it as trailing.
  frank->Send("KNOCK #kn :let  me in");
  EXPECT_EQ(op->ReadLine().value_or(""), ":Solvane KNOCK #kn :frank (user@127.0.0.1) let  me in");
  EXPECT_EQ(frank->ReadLine().value_or(""), ":Solvane 711 frank #kn :Your KNOCK has been delivered");
  EXPECT_TRUE(frank->Quiet());
  // Read after both knocks, so this covers the default text and the custom one.
  EXPECT_TRUE(half->Quiet());
  EXPECT_TRUE(voice->Quiet());
}

TEST(ChannelLines, CarryTheRealHostWhenHostsAreHidden) {
  auto cfg = TestConfig();
  cfg->Privacy.HideHostsFromUsers = true;
  cfg->Privacy.MaskedHostSuffix = "users.veldara";
  ServerFixture f(cfg);
  auto alice = JoinedClient(f, "alice", "#h");
  auto bob = JoinedClient(f, "bob", "#h");
  auto carol = f.Registered("carol");
  ASSERT_TRUE(alice && bob && carol);
  // Proves that hiding is in force: alice, an ordinary user, would be shown bob's nick joined to
  // the suffix. Without this check the real hosts below could simply mean that the setting had no
  // effect.
  ASSERT_EQ(f.registry().GetClient("bob")->HostForUser(f.registry().GetClient("alice").get()), "bob.users.veldara");
  EXPECT_EQ(alice->ReadLine().value_or(""), ":bob!user@127.0.0.1 JOIN :#h");
  alice->Send("TOPIC #h :news");
  EXPECT_EQ(alice->ReadLine().value_or(""), ":alice!user@127.0.0.1 TOPIC #h :news");
  EXPECT_EQ(bob->ReadLine().value_or(""), ":alice!user@127.0.0.1 TOPIC #h :news");
  // KNOCK is refused on an open channel, so mode i comes first.
  f.registry().GetChannel("#h")->SetMode('i', true);
  carol->Send("KNOCK #h");
  EXPECT_EQ(alice->ReadLine().value_or(""), ":Solvane KNOCK #h :carol (user@127.0.0.1) has asked for an invite");
  alice->Send("INVITE carol #h");
  EXPECT_EQ(carol->Expect(":alice!.*"), ":alice!user@127.0.0.1 INVITE carol #h");
  bob->Send("PART #h");
  // Skips the reply to alice's own INVITE, which is still unread.
  EXPECT_EQ(alice->Expect(":bob!.*"), ":bob!user@127.0.0.1 PART #h :Leaving");
}
