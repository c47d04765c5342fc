// PRIVMSG, NOTICE and TAGMSG: delivery, tags, the failure table, speaking
// rules and STATUSMSG targets.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <thread>

#include "channel_helpers.h"
#include "messaging_support.h"

using namespace solvane;
using namespace solvane::testing;

// Alice and carol ask for no capability, bob only for server-time, dave only for account-tag and
// erin for both, so one channel line must come out in several forms, and a tag that leaks from one
// recipient to another makes a copy unequal to its expected text.
TEST(Privmsg, TagsFollowEachRecipientsCapabilities) {
  ServerFixture f;
  auto alice = f.Registered("alice");
  auto bob = f.Registered("bob", "server-time");
  auto carol = f.Registered("carol");
  auto dave = f.Registered("dave", "account-tag");
  auto erin = f.Registered("erin", "account-tag server-time");
  ASSERT_TRUE(alice && bob && carol && dave && erin);
  Seat(f, "#c", {"alice", "bob", "carol", "dave", "erin"});

  alice->Send("PRIVMSG #c :hello   there");
  // This text is used as a regular expression, so the dots of the address are escaped. Carol's and
  // dave's copies carry no changing time and are compared literally.
  const std::string body = R"( :alice!user@127\.0\.0\.1 PRIVMSG #c :hello   there)";
  std::string b = Next(*bob), e = Next(*erin);
  EXPECT_TRUE(Matches(b, "@" + kTimeTag + body)) << b;
  EXPECT_EQ(b, e);  // one stamp, and no account tag while alice has none
  EXPECT_EQ(Next(*carol), ":alice!user@127.0.0.1 PRIVMSG #c :hello   there");
  EXPECT_EQ(Next(*dave), ":alice!user@127.0.0.1 PRIVMSG #c :hello   there");
  EXPECT_TRUE(alice->Quiet());  // no echo

  // The sender's capabilities put nothing on the others' lines.
  f.registry().GetClient("erin")->SetAccount("eacct");
  // Erin's account was set straight on the server's client object. Dave's copy now gains the
  // account tag, while bob, who asked only for server-time, sees no account.
  erin->Send("PRIVMSG #c :known");
  EXPECT_EQ(Next(*alice), ":erin!user@127.0.0.1 PRIVMSG #c :known");
  EXPECT_EQ(Next(*carol), ":erin!user@127.0.0.1 PRIVMSG #c :known");
  EXPECT_EQ(Next(*dave), "@account=eacct :erin!user@127.0.0.1 PRIVMSG #c :known");
  b = Next(*bob);
  EXPECT_TRUE(Matches(b, "@" + kTimeTag + R"( :erin!user@127\.0\.0\.1 PRIVMSG #c :known)")) << b;
  erin->Send("PRIVMSG alice :direct");
  EXPECT_EQ(Next(*alice), ":erin!user@127.0.0.1 PRIVMSG alice :direct");
  // Dave has the account-tag capability but no account, so erin gets the time alone. The tag needs
  // both a sender with an account and a recipient that asked for it.
  dave->Send("PRIVMSG erin :to erin");
  e = Next(*erin);
  EXPECT_TRUE(Matches(e, "@" + kTimeTag + R"( :dave!user@127\.0\.0\.1 PRIVMSG erin :to erin)")) << e;
  // With an account on alice, erin's line carries both tags, and the pattern fixes their order:
  // time first, then account.
  f.registry().GetClient("alice")->SetAccount("aacct");
  alice->Send("PRIVMSG erin :from alice");
  e = Next(*erin);
  EXPECT_TRUE(Matches(e, "@" + kTimeTag + R"(;account=aacct :alice!user@127\.0\.0\.1 PRIVMSG erin :from alice)")) << e;
  for (auto* c : {alice.get(), bob.get(), carol.get(), dave.get(), erin.get()}) EXPECT_TRUE(c->Quiet());
}

TEST(Privmsg, NickTargetsTextAndAway) {
  ServerFixture f;
  auto alice = f.Registered("alice");
  auto bob = f.Registered("bob");
  ASSERT_TRUE(alice && bob);
  // The nick is matched without regard to case, yet the relayed line keeps the target as typed,
  // BOB, along with the three spaces in the text.
  alice->Send("PRIVMSG BOB :a   b");
  EXPECT_EQ(Next(*bob), ":alice!user@127.0.0.1 PRIVMSG BOB :a   b");
  alice->Send("PRIVMSG bob ::");  // a lone colon after the stripped one
  EXPECT_EQ(Next(*bob), ":alice!user@127.0.0.1 PRIVMSG bob ::");
  // An empty trailing parameter counts as no text and gets 412, whereas "::" above still leaves
  // one colon to deliver.
  alice->Send("PRIVMSG bob :");
  EXPECT_EQ(Next(*alice), ":Solvane 412 alice :No text to send");
  // A comma does not split the target: the whole string "bob,alice" is looked up as one nick, so
  // there is a single 401 naming both and bob receives nothing.
  alice->Send("PRIVMSG bob,alice :x");
  EXPECT_EQ(Next(*alice), ":Solvane 401 alice bob,alice :No such nick/channel");

  bob->Send("AWAY :gone  fishing");
  EXPECT_EQ(Next(*bob), ":Solvane 306 bob :You have been marked as being away");
  // The 301 reply repeats the target as alice typed it, Bob, and the message is delivered all the
  // same.
  alice->Send("PRIVMSG Bob :still there?");
  EXPECT_EQ(Next(*alice), ":Solvane 301 alice Bob :gone  fishing");
  EXPECT_EQ(Next(*bob), ":alice!user@127.0.0.1 PRIVMSG Bob :still there?");
  // Bob is still away here, so this shows that a NOTICE draws no automatic reply.
  alice->Send("NOTICE bob :no away reply");
  EXPECT_EQ(Next(*bob), ":alice!user@127.0.0.1 NOTICE bob :no away reply");
  EXPECT_TRUE(alice->Quiet());
  // An empty text clears the away state just as a bare AWAY does further down. On the server
  // object, not being away is an empty string.
  bob->Send("AWAY :");
  EXPECT_EQ(Next(*bob), ":Solvane 305 bob :You are no longer marked as being away");
  EXPECT_EQ(f.registry().GetClient("bob")->Away(), "");
  alice->Send("PRIVMSG bob :back?");
  EXPECT_EQ(Next(*bob), ":alice!user@127.0.0.1 PRIVMSG bob :back?");
  EXPECT_TRUE(alice->Quiet());
  // AWAY needs no registration and is not limited in length.
  auto c = f.Connect();
  std::string longText(400, 'z');
  c->Send("AWAY :" + longText);
  EXPECT_EQ(Next(*c), ":Solvane 306 * :You have been marked as being away");
  c->Send("AWAY");
  EXPECT_EQ(Next(*c), ":Solvane 305 * :You are no longer marked as being away");
}

TEST(Privmsg, Utf8ColourAndCtcpActionPassUnchanged) {
  ServerFixture f;
  auto alice = JoinedClient(f, "alice", "#c");
  auto bob = JoinedClient(f, "bob", "#c");
  ASSERT_TRUE(alice && bob);
  // Alice joined first, so bob's JOIN is waiting on her side and must be read before her first
  // NOTICE is compared.
  EXPECT_EQ(Next(*alice), ":bob!user@127.0.0.1 JOIN :#c");
  const std::string texts[] = {
      "gr\xC3\xBC\xC3\x9F dich, \xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x98\x80",
      "\x01" "ACTION waves\x01",
      "\x03" "04,01red\x0F \x02" "bold\x02",
  };
  // The literals above are split wherever a hex digit follows an escape, because a C++ hex escape
  // takes in every hex digit after it: unsplit, \x01ACTION would begin with the escape \x01AC.
  // Each text goes one way as PRIVMSG and back as NOTICE.
  for (const auto& text : texts) {
    alice->Send("PRIVMSG #c :" + text);
    EXPECT_EQ(Next(*bob), ":alice!user@127.0.0.1 PRIVMSG #c :" + text);
    bob->Send("NOTICE #c :" + text);
    EXPECT_EQ(Next(*alice), ":bob!user@127.0.0.1 NOTICE #c :" + text);
  }
  EXPECT_TRUE(bob->Quiet());
  EXPECT_TRUE(alice->Quiet());
}

// Every row of the failure table, for the three commands.
TEST(Messaging, FailureTable) {
  ServerFixture f;
  auto alice = f.Registered("alice");
  auto bob = f.Registered("bob", "message-tags");
  auto carol = f.Registered("carol");
  ASSERT_TRUE(alice && bob && carol);
  // Carol sits in this channel alone, which makes alice a non-member of a channel that exists, as
  // opposed to #nope, which is not created.
  auto out = Seat(f, "#out", {"carol"});
  auto quiet = Seat(f, "#quiet", {"bob", "alice"});  // bob operator, alice plain
  quiet->AddQuiet("alice!*@*");
  auto mod = Seat(f, "#mod", {"bob", "alice"});
  mod->SetMode('m', true);
  // The mask matches by host, and alice connects from that address, so it covers her direct lines
  // to bob in the last row of the table.
  bob->Send("SILENCE *!*@127.0.0.1");
  EXPECT_EQ(Next(*bob), ":Solvane NOTICE bob :Added *!*@127.0.0.1 to silence list");

  // The notice column is empty in each row, since a failed NOTICE is not answered. TAGMSG gets the
  // same 442 for an absent channel as for one alice is not in, where PRIVMSG tells them apart with
  // 403 and 404.
  struct Row {
    const char* what;
    const char* privmsg;  // the lines each command gets back; "" none
    const char* notice;
    const char* tagmsg;
    std::string target;
  } rows[] = {
      {"no such channel", ":Solvane 403 alice #nope :No such channel", "",
       ":Solvane 442 alice #nope :You're not on that channel", "#nope"},
      {"not a member", ":Solvane 404 alice #out :Cannot send to channel", "",
       ":Solvane 442 alice #out :You're not on that channel", "#out"},
      {"quieted", ":Solvane 404 alice #quiet :Cannot send to channel (you are quieted)", "", "", "#quiet"},
      {"moderated", ":Solvane 404 alice #mod :Cannot send to channel (+m)", "", "", "#mod"},
      {"no such nick", ":Solvane 401 alice nobody :No such nick/channel", "",
       ":Solvane 401 alice nobody :No such nick/channel", "nobody"},
      {"silenced", "", "", "", "bob"},
  };
  for (const auto& row : rows) {
    // The first element spells out std::pair so that the type of the braced list can be deduced;
    // the other two convert to it.
    for (auto [cmd, reply] : {std::pair{"PRIVMSG", row.privmsg}, {"NOTICE", row.notice}, {"TAGMSG", row.tagmsg}}) {
      // TAGMSG takes no text, so its line ends at the target: "TAGMSG #mod" beside "PRIVMSG #mod
      // :text".
      std::string line = std::string(cmd) + " " + row.target + (std::string(cmd) == "TAGMSG" ? "" : " :text");
      alice->Send(line);
      // An empty string has its terminator as first character, so no reply is read for it. The
      // Quiet check below runs in both cases and catches an unexpected or second reply.
      if (*reply) {
        EXPECT_EQ(Next(*alice), reply) << row.what << ": " << line;
      }
      EXPECT_TRUE(alice->Quiet()) << row.what << ": " << line;
    }
  }
  // Quiets and moderation do not hold TAGMSG back; silence stops only
  // direct lines, so bob got exactly these two.
  EXPECT_TRUE(Matches(Next(*bob), "@" + kMsgidTag + R"( :alice!user@127\.0\.0\.1 TAGMSG #quiet)"));
  EXPECT_TRUE(Matches(Next(*bob), "@" + kMsgidTag + R"( :alice!user@127\.0\.0\.1 TAGMSG #mod)"));
  EXPECT_TRUE(bob->Quiet());
  // Carol is the only member of #out, so her silence shows that none of the refused lines got
  // through.
  EXPECT_TRUE(carol->Quiet());

  // Missing registration, target or text.
  auto fresh = f.Connect();
  // A client without a nick is addressed as "*". NOTICE stays unanswered even here, before
  // registration.
  RunSteps(*fresh, {
      {"PRIVMSG bob :x", {":Solvane 451 * :You have not registered"}},
      {"NOTICE bob :x", {}},
      {"TAGMSG bob", {":Solvane 451 * :You have not registered"}},
  });
  // Alice is quieted in #quiet, yet the empty PRIVMSG there gets 412 and not 404: the missing text
  // is noticed before the speaking rules are applied.
  RunSteps(*alice, {
      {"PRIVMSG", {":Solvane 411 alice :No recipient given (PRIVMSG)"}},
      {"PRIVMSG bob", {":Solvane 412 alice :No text to send"}},
      {"PRIVMSG #quiet :", {":Solvane 412 alice :No text to send"}},
      {"NOTICE", {}},
      {"NOTICE bob", {}},
      {"NOTICE bob :", {}},
      {"TAGMSG", {":Solvane 461 alice TAGMSG :Not enough parameters"}},
  });
  EXPECT_TRUE(bob->Quiet());
}

// Mode n decides whether non-members may send; without it a ban, a quiet
// or moderation still holds a non-member back.
TEST(Messaging, ModeNGovernsNonMembers) {
  ServerFixture f;
  auto member = f.Registered("member");
  auto outsider = f.Registered("outsider");
  ASSERT_TRUE(member && outsider);
  // Applied to a channel that has just been seated. The "+n" case changes nothing, so it relies on
  // such a channel having mode n from the start.
  struct Case {
    const char* what;
    std::function<void(Channel&)> setUp;
    const char* refusal;  // null: delivered
  } cases[] = {
      {"+n", [](Channel&) {}, "Cannot send to channel"},
      {"-n", [](Channel& ch) { ch.SetMode('n', false); }, nullptr},
      {"-n banned",
       [](Channel& ch) {
         // Mode n has to go first, as otherwise it would be reason enough to refuse an outsider
         // and the ban would not be what is tested. The quiet and moderation cases do the same.
         ch.SetMode('n', false);
         ch.AddBan("outsider!*@*");
       },
       "Cannot send to channel (you're banned)"},
      {"-n quieted",
       [](Channel& ch) {
         ch.SetMode('n', false);
         ch.AddQuiet("*!*@*");
       },
       "Cannot send to channel (you are quieted)"},
      {"-n +m",
       [](Channel& ch) {
         ch.SetMode('n', false);
         ch.SetMode('m', true);
       },
       "Cannot send to channel (+m)"},
  };
  int n = 0;
  for (const auto& tc : cases) {
    // Each case gets a channel of its own, #n0, #n1 and so on, so modes, bans and quiets do not
    // carry over to the next.
    std::string name = "#n" + std::to_string(n++);
    auto ch = Seat(f, name, {"member"});
    tc.setUp(*ch);
    outsider->Send("PRIVMSG " + name + " :from outside");
    outsider->Send("NOTICE " + name + " :noticed");
    // Each refusal is a 404, so only its text tells which rule held the line back. Two lines were
    // sent but one reply is expected: the NOTICE fails without an answer, which the Quiet check on
    // outsider confirms.
    if (tc.refusal) {
      EXPECT_EQ(Next(*outsider), ":Solvane 404 outsider " + name + " :" + tc.refusal) << tc.what;
    } else {
      EXPECT_EQ(Next(*member), ":outsider!user@127.0.0.1 PRIVMSG " + name + " :from outside") << tc.what;
      EXPECT_EQ(Next(*member), ":outsider!user@127.0.0.1 NOTICE " + name + " :noticed") << tc.what;
    }
    EXPECT_TRUE(outsider->Quiet()) << tc.what;
    EXPECT_TRUE(member->Quiet()) << tc.what;
  }
}

TEST(Messaging, SilenceStopsDirectLinesButNotChannelOnes) {
  ServerFixture f;
  auto alice = f.Registered("alice");
  auto bob = f.Registered("bob");
  ASSERT_TRUE(alice && bob);
  Seat(f, "#c", {"alice", "bob"});
  // Bob is away before he silences alice, so that a 301 leaking out to a silenced sender would
  // show up on her side.
  bob->Send("AWAY :away");
  Next(*bob);
  bob->Send("SILENCE ALICE!*@*");  // matching ignores case
  EXPECT_EQ(Next(*bob), ":Solvane NOTICE bob :Added ALICE!*@* to silence list");
  alice->Send("PRIVMSG bob :x");  // no 301 either
  alice->Send("NOTICE bob :x");
  alice->Send("@+typing=active TAGMSG bob");
  alice->Send("PRIVMSG #c :shared");
  // The channel line was sent last, so finding it first in bob's queue also shows that the three
  // direct lines before it were dropped.
  EXPECT_EQ(Next(*bob), ":alice!user@127.0.0.1 PRIVMSG #c :shared");
  EXPECT_TRUE(alice->Quiet());
  EXPECT_TRUE(bob->Quiet());
  bob->Send("SILENCE -ALICE!*@*");
  EXPECT_EQ(Next(*bob), ":Solvane NOTICE bob :Removed ALICE!*@* from silence list");
  alice->Send("NOTICE bob :heard");
  EXPECT_EQ(Next(*bob), ":alice!user@127.0.0.1 NOTICE bob :heard");
}

TEST(Messaging, SpeakingRulesByRank) {
  ServerFixture f;
  auto op = f.Registered("op");
  auto talker = f.Registered("talker");
  ASSERT_TRUE(op && talker);
  // The expectations do not simply rise with rank: voice passes moderation but not a quiet, and
  // admin by itself passes neither.
  struct Case {
    const char* rank;
    std::optional<Rank> r;
    bool quietedMaySpeak;
    bool moderatedMaySpeak;
  } cases[] = {
      {"none", std::nullopt, false, false},          {"voice", Rank::Voice, false, true},
      {"halfop", Rank::Halfop, true, true},          {"operator", Rank::Operator, true, true},
      {"admin", Rank::Admin, false, false},          {"owner", Rank::Owner, true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    for (bool quieted : {true, false}) {
      // The counter moves on in the inner loop, so six ranks with two restrictions each give
      // twelve channels, #r0 to #r11.
      std::string name = "#r" + std::to_string(n++);
      // Op is seated first and serves as the listener. Talker holds just the rank from the table,
      // or none.
      auto ch = Seat(f, name, {"op", "talker"});
      if (c.r) GiveRank(f, *ch, "talker", *c.r);
      // Only one restriction is set per channel, so a refusal has a single possible cause. The
      // mask matches op's address too, which does not matter because op sends nothing.
      if (quieted) ch->AddQuiet("*!*@127.0.0.1");
      else ch->SetMode('m', true);
      bool may = quieted ? c.quietedMaySpeak : c.moderatedMaySpeak;
      talker->Send("PRIVMSG " + name + " :hi");
      talker->Send("NOTICE " + name + " :hey");
      std::string what = std::string(c.rank) + (quieted ? " quieted" : " moderated");
      if (may) {
        EXPECT_EQ(Next(*op), ":talker!user@127.0.0.1 PRIVMSG " + name + " :hi") << what;
        EXPECT_EQ(Next(*op), ":talker!user@127.0.0.1 NOTICE " + name + " :hey") << what;
        EXPECT_TRUE(talker->Quiet()) << what;
      } else {
        EXPECT_EQ(Next(*talker), quieted ? ":Solvane 404 talker " + name + " :Cannot send to channel (you are quieted)"
                                         : ":Solvane 404 talker " + name + " :Cannot send to channel (+m)")
            << what;
        // The single 404 belongs to the PRIVMSG. Talker's check comes before op's, so both lines
        // have been handled by the time op is found to have received nothing.
        EXPECT_TRUE(talker->Quiet()) << what;
        EXPECT_TRUE(op->Quiet()) << what;
      }
    }
  }
  // A banned member still speaks.
  auto banned = Seat(f, "#banned", {"op", "talker"});
  // The mask matches everyone, and talker has no rank here, so membership alone lets the line
  // through. A banned outsider is refused even without mode n, as the "-n banned" case shows.
  banned->AddBan("*!*@*");
  talker->Send("PRIVMSG #banned :still here");
  EXPECT_EQ(Next(*op), ":talker!user@127.0.0.1 PRIVMSG #banned :still here");
}

TEST(Messaging, StatusMsgReachesTheRankAndAbove) {
  ServerFixture f;
  const char* nicks[] = {"owner", "admin", "oper", "half", "voice", "plain", "both"};
  std::map<std::string, std::unique_ptr<TestClient>> c;
  for (const char* n : nicks) {
    c[n] = f.Registered(n);
    ASSERT_TRUE(c[n]) << n;
  }
  // Oper is seated first, which makes it the operator, and it is the sender throughout the table
  // below.
  auto ch = Seat(f, "#room", {"oper", "owner", "admin", "half", "voice", "plain", "both"});
  GiveRank(f, *ch, "owner", Rank::Owner);
  GiveRank(f, *ch, "admin", Rank::Admin);
  GiveRank(f, *ch, "half", Rank::Halfop);
  GiveRank(f, *ch, "voice", Rank::Voice);
  // This member holds two ranks at once. It is reached by "@" through its operator rank although
  // it also has voice, and "&" still passes it by.
  GiveRank(f, *ch, "both", Rank::Voice);
  GiveRank(f, *ch, "both", Rank::Operator);
  // Oper is in none of the sets even where its rank qualifies, because a sender gets no copy of
  // its own line.
  struct Case {
    const char* target;
    std::set<std::string> reached;
  } cases[] = {
      {"~#room", {"owner"}},
      {"&#room", {"owner", "admin"}},
      {"@#room", {"owner", "admin", "both"}},
      {"%#room", {"owner", "admin", "both", "half"}},
      {"+#room", {"owner", "admin", "both", "half", "voice"}},
      {"@+#room", {"owner", "admin", "both", "half", "voice"}},  // the lowest symbol counts
  };
  for (const auto& tc : cases) {
    for (const char* cmd : {"PRIVMSG", "NOTICE"}) {
      c["oper"]->Send(std::string(cmd) + " " + tc.target + " :to ranks");
      // Only the expected recipients are read here. Someone reached by mistake is caught by the
      // sweep over all nicks below.
      for (const char* n : nicks) {
        if (tc.reached.count(n)) {
          EXPECT_EQ(Next(*c[n]), std::string(":oper!user@127.0.0.1 ") + cmd + " " + tc.target + " :to ranks")
              << n << " " << tc.target;
        }
      }
      // The sender's barrier first: then its line has reached everyone it will.
      EXPECT_TRUE(c["oper"]->Quiet()) << tc.target;
      for (const char* n : nicks) EXPECT_TRUE(c[n]->Quiet()) << n << " " << tc.target;
    }
  }
  // The same membership rules; a channel named with the symbol itself wins.
  auto outsider = f.Registered("outsider");
  ASSERT_TRUE(outsider);
  // Both errors name the target as sent, symbol included, though the rules are those of the
  // channel behind it: #room exists but outsider is not in it, and #nope does not exist.
  outsider->Send("PRIVMSG @#room :x");
  EXPECT_EQ(Next(*outsider), ":Solvane 404 outsider @#room :Cannot send to channel");
  outsider->Send("PRIVMSG @#nope :x");
  EXPECT_EQ(Next(*outsider), ":Solvane 403 outsider @#nope :No such channel");
  // This creates a channel whose real name begins with the plus sign. Outsider is no member of
  // #room, so a delivery to plain can only come from the exact name being tried before the symbol
  // is read as a rank.
  Seat(f, "+#room", {"outsider", "plain"});
  outsider->Send("PRIVMSG +#room :own channel");
  EXPECT_EQ(Next(*c["plain"]), ":outsider!user@127.0.0.1 PRIVMSG +#room :own channel");
  EXPECT_TRUE(outsider->Quiet());
  EXPECT_TRUE(c["voice"]->Quiet());
  // TAGMSG knows no STATUSMSG target: "@#room" is not a channel name.
  c["oper"]->Send("TAGMSG @#room");
  EXPECT_EQ(Next(*c["oper"]), ":Solvane 401 oper @#room :No such nick/channel");
}

TEST(Tagmsg, ReachesOnlyMessageTagsRecipientsWithTheClientOnlyTags) {
  ServerFixture f;
  auto alice = f.Registered("alice");
  auto bob = f.Registered("bob", "message-tags");
  auto carol = f.Registered("carol", "server-time");
  ASSERT_TRUE(alice && bob && carol);
  Seat(f, "#c", {"alice", "bob", "carol"});
  struct Case {
    const char* line;
    std::string want;  // bob's line as a pattern
  } cases[] = {
      // Server tags a client sends are dropped; the server sets its own.
      {"@+typing=active;msgid=abc;time=2020-01-01T00:00:00Z TAGMSG #c",
       "@" + kMsgidTag + R"(;\+typing=active :alice!user@127\.0\.0\.1 TAGMSG #c)"},
      // Values travel as received.
      {"@+a;+b=x\\sy TAGMSG bob",
       "@" + kMsgidTag + R"((;\+a;\+b=x\\sy|;\+b=x\\sy;\+a) :alice!user@127\.0\.0\.1 TAGMSG bob)"},
      {"TAGMSG #c", "@" + kMsgidTag + R"( :alice!user@127\.0\.0\.1 TAGMSG #c)"},
      {"@msgid=1 TAGMSG BOB", "@" + kMsgidTag + R"( :alice!user@127\.0\.0\.1 TAGMSG BOB)"},
  };
  // The pattern for +a and +b accepts either order, as the order of client tags is not promised.
  // The value is sent as x, backslash, s, y and must come back that way, not decoded to a space.
  for (const auto& tc : cases) {
    alice->Send(tc.line);
    std::string line = Next(*bob);
    EXPECT_TRUE(Matches(line, tc.want)) << tc.line << " gave " << line;
    // The closing class requires the value to end there, so a server id that merely begins with 1
    // is not mistaken for the client's msgid=1.
    EXPECT_FALSE(Matches(line, ".*msgid=(abc|1)[; ].*")) << line;
  }
  alice->Send("TAGMSG carol");
  EXPECT_TRUE(alice->Quiet());
  EXPECT_TRUE(bob->Quiet());
  EXPECT_TRUE(carol->Quiet());  // no message-tags: no TAGMSG at all

  // PRIVMSG carries the client-only tags and a msgid to bob alone.
  alice->Send("@+draft/reply=x PRIVMSG #c :hi");
  // The same message takes two forms: bob, with message-tags, gets the id and the client tag but
  // no time, while carol, with server-time, gets the time alone.
  std::string line = Next(*bob);
  EXPECT_TRUE(Matches(line, "@" + kMsgidTag + R"(;\+draft/reply=x :alice!user@127\.0\.0\.1 PRIVMSG #c :hi)")) << line;
  line = Next(*carol);
  EXPECT_TRUE(Matches(line, "@" + kTimeTag + R"( :alice!user@127\.0\.0\.1 PRIVMSG #c :hi)")) << line;
  // Each message has an id of its own.
  alice->Send("NOTICE #c :one");
  alice->Send("NOTICE #c :two");
  std::string one = Next(*bob), two = Next(*bob);
  // Only the part before the first space, the tags, is compared. The whole lines would differ
  // anyway because of their texts.
  EXPECT_NE(one.substr(0, one.find(' ')), two.substr(0, two.find(' ')));
  EXPECT_TRUE(bob->Quiet());
}

TEST(Setname, LengthsAndRelayOnceToPeersThatAsked) {
  ServerFixture f;
  auto alice = f.Registered("alice");
  auto bob = f.Registered("bob", "setname");
  auto carol = f.Registered("carol");
  auto dave = f.Registered("dave", "setname");
  ASSERT_TRUE(alice && bob && carol && dave);
  // Bob shares two channels with alice, carol shares one but lacks the capability, and dave has
  // the capability but shares none. Only bob may therefore hear of alice's change.
  Seat(f, "#a", {"alice", "bob", "carol"});
  Seat(f, "#b", {"alice", "bob"});
  alice->Send("SETNAME");
  EXPECT_EQ(Next(*alice), ":Solvane 461 alice SETNAME :Not enough parameters");
  // One character over the limit of 50. Alice, without the setname capability, gets a numeric,
  // while bob gets a FAIL line for the same length.
  alice->Send("SETNAME :" + std::string(51, 'x'));
  EXPECT_EQ(Next(*alice), ":Solvane 468 alice :Real name too long");
  bob->Send("SETNAME :" + std::string(51, 'x'));
  EXPECT_EQ(Next(*bob), ":Solvane FAIL SETNAME INVALID_REALNAME :Realname is not valid");
  EXPECT_EQ(f.registry().GetClient("alice")->Realname(), "Real Name");
  EXPECT_TRUE(alice->Quiet());

  // Ten characters plus forty make exactly 50, the longest name accepted; the assertion below
  // guards that sum if the text is edited.
  std::string name = "New  Name " + std::string(40, 'y');  // kept as sent, two spaces too
  alice->Send("SETNAME :" + name);
  ASSERT_EQ(name.size(), 50u);
  std::string relay = ":alice!user@127.0.0.1 SETNAME :" + name;
  EXPECT_EQ(Next(*alice), ":Solvane NOTICE alice :*** Your real name is now '" + name + "'");
  EXPECT_EQ(Next(*bob), relay);  // once, though two channels are shared
  EXPECT_EQ(f.registry().GetClient("alice")->Realname(), name);
  // With the capability the sender's own copy is the SETNAME line.
  bob->Send("SETNAME :Bob B");
  EXPECT_EQ(Next(*bob), ":bob!user@127.0.0.1 SETNAME :Bob B");
  for (auto* c : {alice.get(), bob.get(), carol.get(), dave.get()}) EXPECT_TRUE(c->Quiet());
  // Before registration there are no channels: only the notice.
  auto c = f.Connect();
  c->Send("SETNAME :early bird");
  // The client has no nick yet and this notice puts nothing in its place, hence the two spaces
  // before the colon, unlike the "*" in numerics.
  EXPECT_EQ(Next(*c), ":Solvane NOTICE  :*** Your real name is now 'early bird'");
}

TEST(Privmsg, ConcurrentSendersReachEveryMemberWholeAndInOrder) {
  ServerFixture f;
  // Each listener must receive 4 x 40 = 160 lines, and each sender the 3 x 40 = 120 lines of the
  // others.
  constexpr int kSenders = 4, kListeners = 6, kEach = 40;
  std::vector<std::unique_ptr<TestClient>> senders, listeners;
  auto ch = f.registry().GetOrCreateChannel("#busy");
  // ASSERT_TRUE leaves by a plain return, so this lambda must return void and hands its client
  // over through the vector.
  auto seat = [&](std::vector<std::unique_ptr<TestClient>>& into, const std::string& nick) {
    auto c = f.Registered(nick);
    ASSERT_TRUE(c) << nick;
    ch->AddClient(f.registry().GetClient(nick), "o");
    into.push_back(std::move(c));
  };
  for (int i = 0; i < kSenders; ++i) seat(senders, "s" + std::to_string(i));
  for (int i = 0; i < kListeners; ++i) seat(listeners, "l" + std::to_string(i));
  std::vector<std::thread> threads;
  for (int i = 0; i < kSenders; ++i) {
    // The index is captured by value because the loop variable moves on while the thread runs. The
    // batch goes out in one piece, so the server receives 40 lines from each sender in a burst,
    // with the four senders overlapping.
    threads.emplace_back([&, i] {
      std::string batch;
      for (int n = 0; n < kEach; ++n) batch += "PRIVMSG #busy :" + std::to_string(n) + " " + std::string(200, 'a' + i) + "\r\n";
      senders[i]->SendRaw(batch);
    });
  }
  for (auto& t : threads) t.join();
  // The sender's number is a single digit, so kSenders must not exceed ten. A repeated group keeps
  // its last match, so the third group is the final letter of the text, for instance c for s2.
  const std::regex line(R"(:s(\d)!user@127\.0\.0\.1 PRIVMSG #busy :(\d+) ([a-z])+)");
  for (auto& l : listeners) {
    // Holds the number expected next from each sender: the third line of s2 must carry 2. Lines of
    // different senders may interleave freely, but a lost, repeated or swapped line breaks the
    // count.
    std::vector<int> next(kSenders, 0);
    for (int k = 0; k < kSenders * kEach; ++k) {
      std::string got = Next(*l);
      std::smatch m;
      ASSERT_TRUE(std::regex_match(got, m, line)) << got;
      int s = std::stoi(m[1]);
      EXPECT_EQ(std::stoi(m[2]), next[s]++) << got;  // each sender's lines in order
      EXPECT_EQ(m[3].str()[0], 'a' + s) << got;
    }
    EXPECT_TRUE(l->Quiet());
  }
  // Each sender hears the other senders' lines, never its own.
  for (int i = 0; i < kSenders; ++i) {
    for (int k = 0; k < (kSenders - 1) * kEach; ++k) {
      std::string got = Next(*senders[i]);
      // The exclamation mark closes the nick, so the search matches this sender's own prefix and
      // not text in the message.
      EXPECT_EQ(got.find(":s" + std::to_string(i) + "!"), std::string::npos) << got;
    }
    EXPECT_TRUE(senders[i]->Quiet());
  }
}
