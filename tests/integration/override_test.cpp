// CHGHOST, SVSNICK, SANICK, SVSMODE, SAMODE, SAKICK, SAPART and SAJOIN.
#include <gtest/gtest.h>

#include <set>

#include "channel.h"
#include "client.h"
#include "commands/name_rules.h"
#include "oper_fixture.h"
#include "server_fixture.h"

using namespace solvane;
using namespace solvane::testing;

namespace {

// The crew plus carol and dave; carol and dave share #room and #side, bob
// is in #room only. boss and op2 are in no channel.
struct Scene {
  // Stops at the first failure and leaves ok false, with carol, dave and the channels possibly
  // null. A gtest ASSERT cannot be used in a constructor, so each test has to check ok before it
  // touches a member.
  Scene() {
    if (!crew.ok) return;
    carol = crew.user("carol");
    dave = crew.user("dave");
    if (!carol || !dave) return;
    room = crew.f.registry().GetOrCreateChannel("#room");
    side = crew.f.registry().GetOrCreateChannel("#side");
    // The members are put in directly instead of sending JOIN, so no join lines wait on their
    // connections and the first line a test reads is the command's own. The order matters: the
    // same mode is passed for every member, yet the tests expect the operator rank on carol, who
    // is added first.
    auto founder = crew.f.server().GetConfig()->Channels.FounderMode;
    room->AddClient(crew.get("carol"), founder);
    room->AddClient(crew.get("dave"), founder);
    room->AddClient(crew.get("bob"), founder);
    side->AddClient(crew.get("carol"), founder);
    side->AddClient(crew.get("dave"), founder);
    ok = true;
  }
  // Nothing more reaches anybody: boss, who acts in these tests, first.
  void quiet() {
    // Lines a test has not read yet count as noise here, so it must first consume everything it
    // expects. A client a test adds itself, such as erin, is not covered and needs its own check.
    for (auto* c : {crew.boss.get(), crew.op2.get(), crew.bob.get(), carol.get(), dave.get()})
      EXPECT_TRUE(c->Quiet());
  }

  // Declared first so that it is destroyed last: the clients and channels below belong to the
  // server that the crew holds.
  OperCrew crew;
  std::unique_ptr<TestClient> carol, dave;
  std::shared_ptr<Channel> room, side;
  // Set as the last step of the constructor, so true means that every pointer above is filled.
  bool ok = false;
};

// The source of SAMODE and SAKICK lines, which channel members see coming from the operator.
// SVSMODE lines come from the server name instead.
const std::string kBoss = "boss!user@127.0.0.1";

}  // namespace

// Each command is tried twice: by bob, who is no operator, with enough words, and by boss with one
// word too few. The two replies can therefore not be mistaken for each other.
TEST(Override, OperatorCheckThenWordCount) {
  OperCrew crew;
  ASSERT_TRUE(crew.ok);
  // Each short line carries one parameter where two are needed. #x does not exist, so the 461 for
  // SAMODE and SAKICK also shows that words are counted before the channel is looked up; otherwise
  // the reply would be 403.
  struct Case {
    const char* command;
    const char* shortLine;
  } cases[] = {
      {"CHGHOST", "CHGHOST bob"},     {"SVSNICK", "SVSNICK bob"}, {"SANICK", "SANICK bob"},
      {"SVSMODE", "SVSMODE bob"},     {"SAMODE", "SAMODE #x"},    {"SAKICK", "SAKICK #x"},
      {"SAPART", "SAPART bob"},       {"SAJOIN", "SAJOIN bob"},
  };
  for (const auto& tc : cases) {
    // Three parameters satisfy the word count of every command in the table, so the 481 comes from
    // the operator check alone.
    crew.bob->Send(std::string(tc.command) + " bob x y");
    EXPECT_EQ(crew.bob->ReadLine().value_or(""), ":Solvane 481 bob :Permission Denied- You're not an IRC operator");
    crew.boss->Send(tc.shortLine);
    EXPECT_EQ(crew.boss->ReadLine().value_or(""), std::string(":Solvane 461 boss ") + tc.command + " :Not enough parameters");
  }
  // Refused and incomplete commands must not produce the "boss used ..." notice that successful
  // ones send to the operators.
  EXPECT_TRUE(crew.boss->Quiet());
  EXPECT_TRUE(crew.op2->Quiet());
}

// All cases share one Scene, which works because a failed lookup changes nothing. A case that
// succeeded would disturb the ones after it.
TEST(Override, LookupErrorsTellOnlyTheOperator) {
  Scene s;
  ASSERT_TRUE(s.ok);
  // The table also fixes the order of the lookups: SAKICK with both names unknown reports the
  // channel (403), SAPART with both unknown reports the user (401). Replies repeat the word as
  // typed, such as DAVE or #SIDE. A nick differing from the user's own only in case counts as in
  // use. In "\x01z" the z ends the hex escape; a hex digit in its place would become part of the
  // byte.
  struct Case {
    const char* line;
    const char* reply;
  } cases[] = {
      {"CHGHOST ghost new.host", ":Solvane 401 boss ghost :No such nick/channel"},
      {"SVSNICK Ghost x", ":Solvane 401 boss Ghost :No such nick/channel"},
      {"SANICK ghost x", ":Solvane 401 boss ghost :No such nick/channel"},
      {"SVSNICK carol dave", ":Solvane 433 boss dave :Nickname is already in use"},
      {"SANICK carol DAVE", ":Solvane 433 boss DAVE :Nickname is already in use"},
      {"SVSNICK carol CAROL", ":Solvane 433 boss CAROL :Nickname is already in use"},
      {"SVSMODE #None +m", ":Solvane 403 boss #None :No such channel"},
      {"SVSMODE &none +m", ":Solvane 403 boss &none :No such channel"},
      {"SVSMODE ghost +i", ":Solvane 401 boss ghost :No such nick/channel"},
      {"SAMODE carol +i", ":Solvane 403 boss carol :No such channel"},  // a user, not a channel
      {"SAMODE #none +m", ":Solvane 403 boss #none :No such channel"},
      {"SAKICK #none ghost", ":Solvane 403 boss #none :No such channel"},
      {"SAKICK #room ghost", ":Solvane 401 boss ghost :No such nick/channel"},
      {"SAKICK #side bob", ":Solvane 441 boss bob #side :They aren't on that channel"},
      {"SAPART ghost #none", ":Solvane 401 boss ghost :No such nick/channel"},
      {"SAPART bob #none", ":Solvane 403 boss #none :No such channel"},
      {"SAPART bob #SIDE", ":Solvane 442 boss #SIDE :You're not on that channel"},
      {"SAJOIN ghost #room", ":Solvane 401 boss ghost :No such nick/channel"},
      {"SAJOIN bob #a\x01z", ":Solvane 403 boss #a\x01z :No such channel"},
      {"SAJOIN bob #del\x7f", ":Solvane 403 boss #del\x7f :No such channel"},
  };
  for (const auto& tc : cases) {
    s.crew.boss->Send(tc.line);
    EXPECT_EQ(s.crew.boss->ReadLine().value_or(""), tc.reply) << tc.line;
  }
  // Checked once after the whole table: a line sent to op2, bob, carol or dave by any case would
  // still be waiting here.
  s.quiet();
  // A SAJOIN refused for its name must not leave a channel behind, and neither may a lookup of an
  // unknown one.
  EXPECT_EQ(s.crew.f.registry().GetChannels().size(), 3u);  // #general, #room, #side
  EXPECT_EQ(s.crew.get("carol")->Nick(), "carol");
}

// With a bare crew there is no channel peer to tell, which leaves the notices to the user and to
// the operators. The nick is typed as BOB, but the notices show the registered spelling bob.
TEST(Override, ChghostOutsideAnyChannel) {
  OperCrew crew;
  ASSERT_TRUE(crew.ok);
  crew.boss->Send("CHGHOST BOB cloak.example");
  EXPECT_EQ(crew.bob->ReadLine().value_or(""), ":Solvane NOTICE bob :*** Your hostname has been changed to cloak.example");
  const std::string note = "*** boss used CHGHOST to change bob's hostname from 127.0.0.1 to cloak.example";
  EXPECT_EQ(crew.op2->ReadLine().value_or(""), ":Solvane NOTICE op2 :" + note);
  // boss is an operator too, so it gets the shared notice first and then the confirmation meant
  // for it alone.
  EXPECT_EQ(ReadLines(*crew.boss, 2),
            (std::vector<std::string>{":Solvane NOTICE boss :" + note,
                                      ":Solvane NOTICE boss :*** Changed hostname of bob from 127.0.0.1 to cloak.example"}));
  for (auto* c : {crew.boss.get(), crew.op2.get(), crew.bob.get()}) EXPECT_TRUE(c->Quiet());
  EXPECT_EQ(crew.get("bob")->Prefix(), "bob!user@cloak.example");
}

// carol's host changes while erin has the chghost capability and bob and dave do not. The number
// of lines a peer gets then depends on the channels it shares with carol.
TEST(Override, ChghostTellsEachPeerOnceInTheFormItUnderstands) {
  Scene s;
  ASSERT_TRUE(s.ok);
  auto erin = s.crew.f.Registered("erin", "chghost");
  ASSERT_TRUE(erin);
  s.room->AddClient(s.crew.get("erin"), "");
  // Without this, the notices about erin connecting would be read as the first answers to CHGHOST.
  for (auto* c : {s.crew.boss.get(), s.crew.op2.get()}) c->Barrier();  // erin's connect notices
  s.crew.boss->Send("CHGHOST carol new/host");
  // With chghost: one line from the old mask. Without: a quit, then a join
  // and the ranks again in every shared channel.
  EXPECT_EQ(erin->ReadLine().value_or(""), ":carol!user@127.0.0.1 CHGHOST user new/host");
  const std::string quit = ":carol!user@127.0.0.1 QUIT :Changing host";
  // Builds the two lines a client without the capability gets per shared channel: the join under
  // the new host, then the operator rank carol holds there, which the simulated quit would
  // otherwise have lost.
  auto rejoin = [](const std::string& channel) {
    return std::vector<std::string>{":carol!user@new/host JOIN :" + channel, ":Solvane MODE " + channel + " +o carol"};
  };
  // bob shares just #room with carol: one quit and one join with its mode, three lines.
  EXPECT_EQ(ReadLines(*s.crew.bob, 3), (std::vector<std::string>{quit, rejoin("#room")[0], rejoin("#room")[1]}));
  // dave shares two channels: one quit for both, then two lines for each, so 1 + 2 * 2 = 5.
  auto daveLines = ReadLines(*s.dave, 5);
  // Must stop the test on a short read, since the code below indexes the first line and builds a
  // range from the second.
  ASSERT_EQ(daveLines.size(), 5u);
  EXPECT_EQ(daveLines[0], quit);
  // The order in which the two channels are announced is not fixed, so both are accepted. The JOIN
  // and MODE of one channel must still stay together.
  std::vector<std::string> room = rejoin("#room"), side = rejoin("#side"), rest(daveLines.begin() + 1, daveLines.end());
  auto roomFirst = room, sideFirst = side;
  roomFirst.insert(roomFirst.end(), side.begin(), side.end());
  sideFirst.insert(sideFirst.end(), room.begin(), room.end());
  EXPECT_TRUE(rest == roomFirst || rest == sideFirst) << ::testing::PrintToString(rest);
  // carol has not enabled chghost, so the notice is all she gets; the quit and joins go to her
  // peers.
  EXPECT_EQ(s.carol->ReadLine().value_or(""), ":Solvane NOTICE carol :*** Your hostname has been changed to new/host");
  EXPECT_EQ(s.crew.op2->ReadLine().value_or(""),
            ":Solvane NOTICE op2 :*** boss used CHGHOST to change carol's hostname from 127.0.0.1 to new/host");
  // The first of the two lines is the shared notice, already checked on op2's connection.
  EXPECT_EQ(ReadLines(*s.crew.boss, 2).back(), ":Solvane NOTICE boss :*** Changed hostname of carol from 127.0.0.1 to new/host");
  s.quiet();
  EXPECT_TRUE(erin->Quiet());
  // The user itself hears CHGHOST when it enabled the capability.
  erin->Send("CAP REQ :chghost");  // already on: acknowledged again
  EXPECT_EQ(erin->ReadLine().value_or(""), ":Solvane CAP erin ACK :chghost");
  s.crew.boss->Send("CHGHOST erin cloak");
  EXPECT_EQ(erin->ReadLine().value_or(""), ":Solvane NOTICE erin :*** Your hostname has been changed to cloak");
  EXPECT_EQ(erin->ReadLine().value_or(""), ":erin!user@127.0.0.1 CHGHOST user cloak");
  erin->Send("PART #room");
  // The mask of a later command shows that the new host is in effect beyond the announcement.
  EXPECT_EQ(erin->ReadLine().value_or(""), ":erin!user@cloak PART #room :Leaving");
}

// Both commands rename alike and differ in the extra notice that SANICK sends to the user. Each
// round needs a new Scene, because the first one leaves carol renamed.
TEST(Override, SvsnickAndSanickMoveTheNick) {
  for (std::string command : {"SVSNICK", "SANICK"}) {
    SCOPED_TRACE(command);
    Scene s;
    ASSERT_TRUE(s.ok);
    // Makes sure there is a rank to lose, or the same check after the rename would prove nothing
    // about moving it.
    ASSERT_TRUE(s.room->IsOperator(*s.crew.get("carol")));
    s.crew.boss->Send(command + " Carol Neo-9");
    const std::string line = ":carol!user@127.0.0.1 NICK :Neo-9";
    // Everyone sharing a channel hears it once; carol gets her own line.
    std::vector<std::string> carolLines = {":carol NICK :Neo-9"};
    // The notice is addressed to the new nick, so the rename has taken effect by the time it is
    // sent.
    if (command == "SANICK") carolLines.push_back(":Solvane NOTICE Neo-9 :*** Your nickname has been changed by services");
    EXPECT_EQ(ReadLines(*s.carol, carolLines.size()), carolLines);
    // dave shares both channels with carol. A second copy would not be seen here but makes quiet()
    // fail further down.
    EXPECT_EQ(s.dave->ReadLine().value_or(""), line);  // #room and #side
    EXPECT_EQ(s.crew.bob->ReadLine().value_or(""), line);
    const std::string note = "*** boss used " + command + " to change carol's nickname to Neo-9";
    EXPECT_EQ(s.crew.op2->ReadLine().value_or(""), ":Solvane NOTICE op2 :" + note);
    EXPECT_EQ(ReadLines(*s.crew.boss, 2),
              (std::vector<std::string>{":Solvane NOTICE boss :" + note,
                                        ":Solvane NOTICE boss :*** Changed nickname of carol to Neo-9"}));
    s.quiet();
    // Lookup ignores case, while Nick() keeps the spelling the operator gave.
    auto carol = s.crew.f.registry().GetClient("NEO-9");
    ASSERT_TRUE(carol);
    EXPECT_EQ(carol->Nick(), "Neo-9");
    EXPECT_FALSE(s.crew.f.registry().IsNickInUse("carol"));
    // The member and rank entries moved with the nick.
    EXPECT_TRUE(s.room->HasClient(*carol));
    EXPECT_TRUE(s.room->IsOperator(*carol));
    EXPECT_TRUE(s.side->HasClient(*carol));
    // Comes after quiet() because another client registering sends connect notices to the
    // operators.
    EXPECT_TRUE(s.crew.f.Registered("carol"));  // the old nick is free
  }
}

// The forced nick changes take only what NICK would, and CHGHOST only a
// plain host name: anything else could forge the nick!user@host prefix
// others see, or name a channel. A refusal tells the operator alone.
TEST(Override, ForcedNicksAndHostsFollowTheNameRules) {
  Scene s;
  ASSERT_TRUE(s.ok);
  // The limit lies between the two: 30 characters are accepted, 31 are refused.
  std::string longest(30, 'n'), tooLong(31, 'n');
  // The lengths follow kMaxHostLength, but the refusal text below spells out 64. If the constant
  // changes, that text has to change with it.
  std::string longHost(kMaxHostLength, 'h'), tooLongHost(kMaxHostLength + 1, 'h');
  auto hostRefused = [&](const std::string& host) {
    return ":Solvane NOTICE boss :*** Invalid hostname " + host + ": at most 64 letters, digits and . - : / _";
  };
  // The strings are std::string because several lines are put together at run time. "SVSNICK ghost
  // a!b" is wrong in both words and shows that the user is looked up before the new nick is
  // judged.
  struct Case {
    std::string line;
    std::string reply;
  } cases[] = {
      {"SVSNICK carol a!b@c", ":Solvane 432 boss a!b@c :Erroneous nickname"},
      {"SANICK carol #m", ":Solvane 432 boss #m :Erroneous nickname"},
      {"SVSNICK carol :9x", ":Solvane 432 boss 9x :Erroneous nickname"},  // the colon only marks the parameter
      {"SANICK carol " + std::string(200, 'n'), ":Solvane 432 boss " + std::string(200, 'n') + " :Erroneous nickname"},
      {"SVSNICK carol " + tooLong, ":Solvane 432 boss " + tooLong + " :Erroneous nickname"},
      {"SANICK carol 9lives", ":Solvane 432 boss 9lives :Erroneous nickname"},
      {"SVSNICK carol a.b", ":Solvane 432 boss a.b :Erroneous nickname"},
      {"SVSNICK ghost a!b", ":Solvane 401 boss ghost :No such nick/channel"},  // the user first
      {"CHGHOST carol evil!spoof@example", hostRefused("evil!spoof@example")},
      {"CHGHOST carol user@host", hostRefused("user@host")},
      {"CHGHOST carol :le ad", hostRefused("le ad")},
      {"CHGHOST carol ctl\x01host", hostRefused("ctl\x01host")},
      {"CHGHOST carol wild*card", hostRefused("wild*card")},
      {"CHGHOST carol caf\xC3\xA9.example", hostRefused("caf\xC3\xA9.example")},
      {"CHGHOST carol " + tooLongHost, hostRefused(tooLongHost)},
  };
  for (const auto& tc : cases) {
    s.crew.boss->Send(tc.line);
    EXPECT_EQ(s.crew.boss->ReadLine().value_or(""), tc.reply) << tc.line;
  }
  s.quiet();
  // carol is untouched by all the refusals, which the renames below rely on as their starting
  // point.
  EXPECT_EQ(s.crew.get("carol")->Prefix(), "carol!user@127.0.0.1");
  // The longest nick and host that the rules allow go through.
  s.crew.boss->Send("SVSNICK carol " + longest);
  EXPECT_EQ(ReadLines(*s.crew.boss, 2).back(), ":Solvane NOTICE boss :*** Changed nickname of carol to " + longest);
  std::string oldHost = "127.0.0.1";
  for (const std::string& host : {longHost, std::string("2001:db8::1"), std::string("user/cloak_1.example")}) {
    s.crew.boss->Send("CHGHOST " + longest + " " + host);
    EXPECT_EQ(ReadLines(*s.crew.boss, 2).back(),
              ":Solvane NOTICE boss :*** Changed hostname of " + longest + " from " + oldHost + " to " + host);
    oldHost = host;
  }
  // The part before the @ stays "user"; the second "user" belongs to the host
  // user/cloak_1.example.
  EXPECT_EQ(s.crew.get(longest)->Prefix(), longest + "!user@user/cloak_1.example");
}

// The announcement and the change are separate: the mode string is shown as typed even when a
// letter in it has no effect.
TEST(Override, SvsmodeAnnouncesAndAppliesToAChannelOrOneUser) {
  Scene s;
  ASSERT_TRUE(s.ok);
  // Words after the mode string are neither shown nor used as arguments.
  s.crew.boss->Send("SVSMODE #ROOM +mtk ignored words");
  // The line comes from the server and keeps the typed #ROOM, and the two extra words are gone
  // from it.
  for (auto* c : {s.carol.get(), s.dave.get(), s.crew.bob.get()})
    EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane MODE #ROOM +mtk");
  EXPECT_EQ(s.crew.op2->ReadLine().value_or(""), ":Solvane NOTICE op2 :*** boss used SVSMODE to set +mtk on #ROOM");
  EXPECT_EQ(ReadLines(*s.crew.boss, 2), (std::vector<std::string>{
                                            ":Solvane NOTICE boss :*** boss used SVSMODE to set +mtk on #ROOM",
                                            ":Solvane NOTICE boss :*** Set mode +mtk on #ROOM"}));
  s.quiet();
  EXPECT_TRUE(s.room->HasMode('m'));
  EXPECT_TRUE(s.room->HasMode('t'));
  // The members were told +mtk, but k without an argument is passed over, with no error to boss,
  // who got just the two notices.
  EXPECT_FALSE(s.room->HasMode('k'));  // no argument for the key
  EXPECT_EQ(s.room->Key(), "");

  s.crew.boss->Send("SVSMODE Dave +iw-x");
  // For a user target the mode line goes to that user alone; carol and bob, who share channels
  // with dave, must stay quiet.
  EXPECT_EQ(s.dave->ReadLine().value_or(""), ":Solvane MODE Dave +iw-x");
  EXPECT_EQ(s.crew.op2->ReadLine().value_or(""), ":Solvane NOTICE op2 :*** boss used SVSMODE to set +iw-x on Dave");
  EXPECT_EQ(ReadLines(*s.crew.boss, 2).back(), ":Solvane NOTICE boss :*** Set mode +iw-x on Dave");
  s.quiet();
  // i and w are set, and taking off x, which was not set, leaves no trace.
  EXPECT_EQ(s.crew.get("dave")->GetModes(), "+iw");
  // A letter the user rules refuse is answered to the operator.
  s.crew.boss->Send("SVSMODE dave +q");
  EXPECT_EQ(s.dave->ReadLine().value_or(""), ":Solvane MODE dave +q");
  // Three lines this time: the error precedes the shared notice and the confirmation, which are
  // sent although the letter was refused.
  EXPECT_EQ(ReadLines(*s.crew.boss, 3).front(), ":Solvane 501 boss :Unknown MODE flag");
}

// Arguments go to the letters that need one, from left to right: in +mk-t+vq, k takes sesame, v
// takes dave and q takes bob, while m and t take none.
TEST(Override, SamodeBroadcastsFromTheOperatorAndApplies) {
  Scene s;
  ASSERT_TRUE(s.ok);
  // boss is no member and holds no rank; even q needs none.
  s.crew.boss->Send("SAMODE #room +mk-t+vq  sesame dave bob");
  // The words are joined again with single spaces, so the double space that was sent before sesame
  // is gone.
  const std::string line = ":" + kBoss + " MODE #room +mk-t+vq sesame dave bob";
  for (auto* c : {s.carol.get(), s.dave.get(), s.crew.bob.get()}) EXPECT_EQ(c->ReadLine().value_or(""), line);
  const std::string note = "*** boss used SAMODE: MODE #room +mk-t+vq sesame dave bob";
  EXPECT_EQ(s.crew.op2->ReadLine().value_or(""), ":Solvane NOTICE op2 :" + note);
  EXPECT_EQ(s.crew.boss->ReadLine().value_or(""), ":Solvane NOTICE boss :" + note);
  s.quiet();
  EXPECT_TRUE(s.room->HasMode('m'));
  EXPECT_EQ(s.room->Key(), "sesame");
  EXPECT_FALSE(s.room->HasMode('t'));
  EXPECT_TRUE(s.room->IsVoice(*s.crew.get("dave")));
  EXPECT_TRUE(s.room->IsOwner(*s.crew.get("bob")));

  // The line is shown as written (a parameter given as trailing one
  // included); failing letters are answered to the operator alone.
  s.crew.boss->Send("SAMODE #side +o :ghost");
  // The members see the change although ghost does not exist, so this line says nothing about
  // success. The colon before ghost marked a trailing parameter and is not repeated.
  EXPECT_EQ(s.carol->ReadLine().value_or(""), ":" + kBoss + " MODE #side +o ghost");
  EXPECT_EQ(ReadLines(*s.crew.boss, 2), (std::vector<std::string>{
                                            ":Solvane 401 boss ghost :No such nick/channel",
                                            ":Solvane NOTICE boss :*** boss used SAMODE: MODE #side +o ghost"}));
}

// Covers the default and a given reason, and a channel that loses its members one by one until it
// is dropped.
TEST(Override, SakickRemovesEvenGodModeMembers) {
  Scene s;
  ASSERT_TRUE(s.ok);
  auto carol = s.crew.get("carol");
  // The flags are set on the object directly, without OPER. The check below makes sure god mode
  // really is on, or the kick would prove nothing.
  carol->SetOper(true);
  carol->SetMode('G', true);
  ASSERT_TRUE(carol->HasGodMode());
  s.crew.boss->Send("SAKICK #Room CAROL");
  const std::string line = ":" + kBoss + " KICK #Room CAROL :Services Admin Kick";
  // The kicked user gets the line as well, like the members who stay.
  for (auto* c : {s.carol.get(), s.dave.get(), s.crew.bob.get()}) EXPECT_EQ(c->ReadLine().value_or(""), line);
  const std::string note = "*** boss used SAKICK to kick CAROL from #Room (Services Admin Kick)";
  EXPECT_EQ(s.crew.op2->ReadLine().value_or(""), ":Solvane NOTICE op2 :" + note);
  EXPECT_EQ(s.crew.boss->ReadLine().value_or(""), ":Solvane NOTICE boss :" + note);
  s.quiet();
  EXPECT_FALSE(s.room->HasClient(*carol));
  // Membership is kept on both sides, in the channel and in the client, and the kick has to clear
  // both. #side must remain.
  EXPECT_FALSE(carol->IsInChannel("#room"));
  EXPECT_TRUE(carol->IsInChannel("#side"));

  // A given reason; the last member leaves and the channel is dropped.
  s.crew.boss->Send("SAKICK #side dave :go   away");
  // The spaces inside a trailing parameter are kept, unlike those between the words of SAMODE.
  EXPECT_EQ(s.dave->ReadLine().value_or(""), ":" + kBoss + " KICK #side dave :go   away");
  EXPECT_EQ(s.carol->ReadLine().value_or(""), ":" + kBoss + " KICK #side dave :go   away");
  s.crew.boss->Send("SAKICK #side carol");
  EXPECT_EQ(s.carol->ReadLine().value_or(""), ":" + kBoss + " KICK #side carol :Services Admin Kick");
  // The notice about dave's kick is still unread at this point, so the search has to pass over it;
  // after the match nothing may be left.
  ASSERT_NE(s.crew.boss->Expect(".*SAKICK to kick carol from #side.*"), "");
  EXPECT_TRUE(s.crew.boss->Quiet());
  EXPECT_TRUE(s.dave->Quiet());
  // The Scene's own pointer keeps the channel object alive, so it can still be asked for its count
  // after the registry has let go of it.
  EXPECT_EQ(s.side->GetClientCount(), 0u);
  EXPECT_FALSE(s.crew.f.registry().GetChannel("#side"));
}

TEST(Override, SapartDropsAnEmptiedChannel) {
  Scene s;
  ASSERT_TRUE(s.ok);
  s.crew.boss->Send("SAPART Carol #SIDE");
  // The line carries the user's own mask, as if carol had left by herself; the operator shows up
  // just in the notices. The channel name stays as typed.
  const std::string line = ":carol!user@127.0.0.1 PART #SIDE :Services Admin Part";
  EXPECT_EQ(s.carol->ReadLine().value_or(""), line);
  EXPECT_EQ(s.dave->ReadLine().value_or(""), line);
  const std::string note = "*** boss used SAPART to part Carol from #SIDE (Services Admin Part)";
  EXPECT_EQ(s.crew.op2->ReadLine().value_or(""), ":Solvane NOTICE op2 :" + note);
  EXPECT_EQ(ReadLines(*s.crew.boss, 2),
            (std::vector<std::string>{":Solvane NOTICE boss :" + note, ":Solvane NOTICE boss :*** Forced Carol to part #SIDE"}));
  s.quiet();
  EXPECT_FALSE(s.crew.get("carol")->IsInChannel("#side"));

  // The first colon marks the trailing parameter, so the reason is ":bye now", and it is sent on
  // behind a marker of its own.
  s.crew.boss->Send("SAPART dave #side ::bye now");
  EXPECT_EQ(s.dave->ReadLine().value_or(""), ":dave!user@127.0.0.1 PART #side ::bye now");
  // Expect takes a regular expression, hence the escaped asterisks.
  ASSERT_NE(s.crew.boss->Expect(":Solvane NOTICE boss :\\*\\*\\* Forced dave to part #side"), "");
  EXPECT_EQ(s.side->GetClientCount(), 0u);
  EXPECT_FALSE(s.crew.f.registry().GetChannel("#side"));
}

// Each setting would keep op2 out by itself: invite only, a key that is not given, a limit of 1
// with three members present, and a ban matching everyone.
TEST(Override, SajoinPastEveryRestriction) {
  Scene s;
  ASSERT_TRUE(s.ok);
  s.room->SetMode('i', true);
  s.room->SetMode('k', true);
  s.room->SetKey("sesame");
  s.room->SetMode('l', true);
  s.room->SetLimit(1);
  s.room->AddBan("*!*@*");
  s.room->SetTopic("Welcome  all", "dave");
  // Taken from the channel instead of the clock, so the 333 line matches even if a second passes
  // in between.
  int64_t when = std::chrono::duration_cast<std::chrono::seconds>(s.room->TopicTime().time_since_epoch()).count();
  auto op2 = s.crew.get("op2");

  s.crew.boss->Send("SAJOIN OP2 #Room");
  const std::string join = ":op2!user@127.0.0.1 JOIN :#Room";
  for (auto* c : {s.carol.get(), s.dave.get(), s.crew.bob.get()}) EXPECT_EQ(c->ReadLine().value_or(""), join);
  // What a joining user gets: its own JOIN, topic, topic setter and time, names, end of names.
  // JOIN and topic lines use the typed #Room, the names lines the channel's own #room.
  auto burst = ReadLines(*s.crew.op2, 5);
  EXPECT_EQ(std::vector<std::string>(burst.begin(), burst.begin() + 3),
            (std::vector<std::string>{
                join,
                ":Solvane 332 op2 #Room :Welcome  all",
                ":Solvane 333 op2 #Room dave " + std::to_string(when),
            }));
  EXPECT_EQ(burst[3].rfind(":Solvane 353 op2 = #room :", 0), 0u) << burst[3];
  // Compared as a set, so the order of the names does not matter. op2 has no @, because a forced
  // join into an existing channel gives no rank.
  EXPECT_EQ(NamesEntries(burst[3]), (std::set<std::string>{"@carol", "dave", "bob", "op2"}));
  EXPECT_EQ(burst[4], ":Solvane 366 op2 #room :End of /NAMES list");
  const std::string note = "*** boss used SAJOIN to join OP2 to #Room";
  // op2 is both the user being moved and an operator, so the shared notice reaches the same
  // connection as the join lines.
  EXPECT_EQ(s.crew.op2->Expect(".*NOTICE op2 :.*"), ":Solvane NOTICE op2 :" + note);
  EXPECT_EQ(ReadLines(*s.crew.boss, 2),
            (std::vector<std::string>{":Solvane NOTICE boss :" + note, ":Solvane NOTICE boss :*** Forced OP2 to join #Room"}));
  EXPECT_TRUE(s.room->HasClient(*op2));
  EXPECT_FALSE(s.room->IsOperator(*op2));

  // Already there: the operator is told and nothing else happens.
  s.crew.boss->Send("SAJOIN op2 #ROOM");
  EXPECT_EQ(s.crew.boss->ReadLine().value_or(""), ":Solvane NOTICE boss :*** op2 is already on #ROOM");
  s.quiet();
}

// Neither name exists beforehand, so SAJOIN has to create the channel, and carol becomes its first
// member.
TEST(Override, SajoinCreatesChannelsWithTheFounderRank) {
  Scene s;
  ASSERT_TRUE(s.ok);
  struct Case {
    const char* name;
  } cases[] = {{"#Fresh"}, {"plainword"}};  // any word without control bytes
  for (const auto& tc : cases) {
    s.crew.boss->Send(std::string("SAJOIN carol ") + tc.name);
    // Three lines instead of five: a new channel has no topic, so 332 and 333 are left out.
    EXPECT_EQ(ReadLines(*s.carol, 3),
              (std::vector<std::string>{std::string(":carol!user@127.0.0.1 JOIN :") + tc.name,
                                        std::string(":Solvane 353 carol = ") + tc.name + " :@carol",
                                        std::string(":Solvane 366 carol ") + tc.name + " :End of /NAMES list"}));
    // The name goes into the pattern unescaped, so a new case must not contain characters special
    // to regular expressions.
    ASSERT_NE(s.crew.boss->Expect(std::string(":Solvane NOTICE boss :\\*\\*\\* Forced carol to join ") + tc.name), "");
    auto channel = s.crew.f.registry().GetChannel(tc.name);
    ASSERT_TRUE(channel) << tc.name;
    EXPECT_EQ(channel->Name(), tc.name);
    EXPECT_EQ(channel->GetClientCount(), 1u);
    EXPECT_TRUE(channel->IsOperator(*s.crew.get("carol")));  // channels.founder_mode "o"
    EXPECT_TRUE(channel->HasMode('n'));                      // channels.default_modes "+nt"
    EXPECT_TRUE(channel->HasMode('t'));
    EXPECT_TRUE(s.crew.get("carol")->IsInChannel(tc.name));
  }
}
