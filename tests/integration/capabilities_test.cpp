// Each capability with two clients: one that enabled it, one that did not.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "messaging_support.h"
#include "oper_fixture.h"

using namespace solvane;
using namespace solvane::testing;

// Three members of #c take turns sending, and their lines are read back in the order they were
// sent. A line that should not have arrived is caught by the next exact comparison or by the Quiet
// checks at the end, so a new send needs its reads placed in the same order.
TEST(Capabilities, EchoMessageReturnsWhatTheSenderSent) {
  ServerFixture f;
  auto echo = f.Registered("echo", "echo-message");
  auto echoTags = f.Registered("tagged", "echo-message message-tags");
  auto plain = f.Registered("plain");
  ASSERT_TRUE(echo && echoTags && plain);
  Seat(f, "#c", {"echo", "tagged", "plain"});
  struct Case {
    const char* line;
    const char* body;  // what every reached client sees after the tags
  } cases[] = {
      {"PRIVMSG #c :to all", ":echo!user@127.0.0.1 PRIVMSG #c :to all"},
      {"NOTICE #c :note", ":echo!user@127.0.0.1 NOTICE #c :note"},
      {"PRIVMSG plain :direct", ":echo!user@127.0.0.1 PRIVMSG plain :direct"},
  };
  // One body serves both readers, as echo's own copy must equal what plain receives. The third row
  // goes straight to plain, so it adds nothing to what tagged has waiting.
  for (const auto& tc : cases) {
    echo->Send(tc.line);
    EXPECT_EQ(Next(*echo), tc.body) << tc.line;
    EXPECT_EQ(Next(*plain), tc.body) << tc.line;
  }
  // tagged read nothing during the loop, so its two channel lines are still waiting in sending
  // order. They carry a message id although the sender did not enable message-tags: the
  // recipient's capabilities decide the tags.
  EXPECT_TRUE(Matches(Next(*echoTags), "@" + kMsgidTag + R"( :echo!user@127\.0\.0\.1 PRIVMSG #c :to all)"));
  EXPECT_TRUE(Matches(Next(*echoTags), "@" + kMsgidTag + R"( :echo!user@127\.0\.0\.1 NOTICE #c :note)"));
  // The echo carries the same id as the delivered copy.
  echoTags->Send("@+x=1 PRIVMSG #c :same id");
  std::string mine = Next(*echoTags);
  // The plus sign is escaped because the expected text is a regular expression. echo and plain,
  // without message-tags, must get the same message with no tags at all.
  EXPECT_TRUE(Matches(mine, "@" + kMsgidTag + R"(;\+x=1 :tagged!user@127\.0\.0\.1 PRIVMSG #c :same id)")) << mine;
  EXPECT_EQ(Next(*echo), ":tagged!user@127.0.0.1 PRIVMSG #c :same id");
  EXPECT_EQ(Next(*plain), ":tagged!user@127.0.0.1 PRIVMSG #c :same id");
  // TAGMSG echoes only to a sender that can read it.
  echoTags->Send("@+typing=active TAGMSG #c");
  EXPECT_TRUE(Matches(Next(*echoTags), "@" + kMsgidTag + R"(;\+typing=active :tagged!user@127\.0\.0\.1 TAGMSG #c)"));
  echo->Send("@+typing=active TAGMSG #c");
  // echo gets nothing back for its own TAGMSG because it lacks message-tags. A stray copy would be
  // the next line it reads and would fail the self-message check below.
  EXPECT_TRUE(Matches(Next(*echoTags), "@" + kMsgidTag + R"(;\+typing=active :echo!user@127\.0\.0\.1 TAGMSG #c)"));
  // To oneself: the delivered copy and the echo.
  echo->Send("PRIVMSG echo :self");
  // The delivered copy and the echo are identical without tags, so it takes two equal reads to
  // show that both came.
  EXPECT_EQ(Next(*echo), ":echo!user@127.0.0.1 PRIVMSG echo :self");
  EXPECT_EQ(Next(*echo), ":echo!user@127.0.0.1 PRIVMSG echo :self");
  // Without the capability nothing comes back.
  plain->Send("PRIVMSG #c :unechoed");
  EXPECT_EQ(Next(*echo), ":plain!user@127.0.0.1 PRIVMSG #c :unechoed");
  EXPECT_TRUE(Matches(Next(*echoTags), "@" + kMsgidTag + R"( :plain!user@127\.0\.0\.1 PRIVMSG #c :unechoed)"));
  for (auto* c : {echo.get(), echoTags.get(), plain.get()}) EXPECT_TRUE(c->Quiet());
}

namespace {

// The line as a pattern that matches only itself.
std::string literal(const std::string& line) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  // In the replacement the backslash is an ordinary character and $& stands for the matched text,
  // so a matched "+" turns into "\+".
  return std::regex_replace(line, special, R"(\$&)");
}

// One capability seen by two members of #c: "with" enabled it, "without"
// did not. alice acts, as the channel's founder when seated; the others
// are channel operators.
struct Seen {
  const char* what;
  const char* cap;
  const char* account;               // alice's, "" none
  std::vector<std::string> before;   // alice's lines first, answers dropped
  // False leaves alice outside #c, which the rows whose action is a JOIN need.
  bool aliceSeated;
  std::string action;                // alice's line
  // The lists are complete: the number of lines must match too, so an empty list means that the
  // client must hear nothing.
  std::vector<std::string> with, without;  // patterns, in order
};

// Runs one row on a server of its own, so an away state, account or channel mode from one row
// cannot affect the next. The steps are: connect, seat, set up, drain, act, then compare what the
// two observers received.
void runSeen(const Seen& tc) {
  ServerFixture f;
  auto alice = f.Registered("alice");
  auto with = f.Registered("with", tc.cap);
  auto without = f.Registered("without");
  // target stays outside #c, so that the INVITE row has someone to invite.
  auto target = f.Registered("target");
  ASSERT_TRUE(alice && with && without && target) << tc.what;
  auto ch = tc.aliceSeated ? Seat(f, "#c", {"alice", "with", "without"}) : Seat(f, "#c", {"with", "without"});
  // Both observers get the same rank, so that the capability is the one difference between them
  // that can explain a different result.
  GiveRank(f, *ch, "with", Rank::Operator);
  GiveRank(f, *ch, "without", Rank::Operator);
  // An empty string has a terminating zero as its first character, so this skips the call and
  // alice stays without an account. The extended-join row then expects "*" in the account's place.
  if (*tc.account) f.registry().GetClient("alice")->SetAccount(tc.account);
  for (const auto& line : tc.before) alice->Send(line);
  // Drains what the setup produced, since a leftover line would be counted with the action's
  // results. alice comes first, so that her earlier lines have been handled before the observers
  // are drained.
  for (auto* c : {alice.get(), with.get(), without.get()}) Sync(*c);
  alice->Send(tc.action);
  // Waits until the server has handled alice's line before the observers are asked for theirs.
  // Without it an observer could be checked before its copy was sent.
  Sync(*alice);
  // The expected lists are passed by pointer to avoid copying them. Only the first pair names its
  // type; the second takes it from there.
  for (auto [client, want] : {std::pair{with.get(), &tc.with}, {without.get(), &tc.without}}) {
    auto got = client->Barrier();
    // The sizes must agree before the loop below uses one index for both lists. A failure here
    // leaves runSeen but not the test that called it, so the remaining rows still run.
    ASSERT_EQ(got.size(), want->size()) << tc.what << ": " << ::testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(Matches(got[i], (*want)[i])) << tc.what << ": " << got[i];
  }
}

// Already escaped, so the table can join it to other pattern text. It must not go through literal
// again, which would escape the backslashes too.
const std::string kAlice = literal(":alice!user@127.0.0.1");

}  // namespace

TEST(Capabilities, EachReachesOnlyTheMemberThatEnabledIt) {
  // The expected lines are patterns, so a literal "*" or "+" is written with a backslash. Some
  // capabilities change a line that both observers get, such as the JOIN with account and real
  // name; others add a line, and then the second list is shorter or empty. For a member joining
  // while away, the AWAY line must follow the JOIN.
  const Seen cases[] = {
      {"extended-join", "extended-join", "acct", {}, false, "JOIN #c",
       {kAlice + " JOIN #c acct :Real Name"}, {kAlice + " JOIN :#c"}},
      {"extended-join, no account", "extended-join", "", {}, false, "JOIN #c",
       {kAlice + " JOIN #c \\* :Real Name"}, {kAlice + " JOIN :#c"}},
      {"away-notify", "away-notify", "", {}, true, "AWAY :gone", {kAlice + " AWAY :gone"}, {}},
      {"away-notify, back", "away-notify", "", {"AWAY :gone"}, true, "AWAY", {kAlice + " AWAY"}, {}},
      {"away-notify, joining while away", "away-notify", "", {"AWAY :brb"}, false, "JOIN #c",
       {kAlice + " JOIN :#c", kAlice + " AWAY :brb"}, {kAlice + " JOIN :#c"}},
      {"invite-notify", "invite-notify", "", {}, true, "INVITE target #c", {kAlice + " INVITE target #c"}, {}},
      {"server-time on PART", "server-time", "", {}, true, "PART #c :bye",
       {"@" + kTimeTag + " " + kAlice + " PART #c :bye"}, {kAlice + " PART #c :bye"}},
      {"server-time on TOPIC", "server-time", "", {}, true, "TOPIC #c :news",
       {"@" + kTimeTag + " " + kAlice + " TOPIC #c :news"}, {kAlice + " TOPIC #c :news"}},
      {"server-time on MODE", "server-time", "", {}, true, "MODE #c +m",
       {"@" + kTimeTag + " " + kAlice + " MODE #c \\+m"}, {kAlice + " MODE #c \\+m"}},
      {"account-tag on JOIN", "account-tag", "acct", {}, false, "JOIN #c",
       {"@account=acct " + kAlice + " JOIN :#c"}, {kAlice + " JOIN :#c"}},
      {"account-tag on KICK", "account-tag", "acct", {}, true, "KICK #c without :out",
       {"@account=acct " + kAlice + " KICK #c without :out"}, {kAlice + " KICK #c without :out"}},
      {"message-tags on a NOTICE", "message-tags", "", {}, true, "@+x=y NOTICE #c :n",
       {"@" + kMsgidTag + ";\\+x=y " + kAlice + " NOTICE #c :n"}, {kAlice + " NOTICE #c :n"}},
      {"message-tags, TAGMSG", "message-tags", "", {}, true, "@+typing=active TAGMSG #c",
       {"@" + kMsgidTag + ";\\+typing=active " + kAlice + " TAGMSG #c"}, {}},
  };
  for (const auto& tc : cases) runSeen(tc);
}

// The lines of operators, forced changes, KNOCK, WALLOPS, NICK and QUIT
// carry the tags the recipient enabled, like every other relayed line.
TEST(Capabilities, EveryRelayedLineCarriesTheRecipientsTags) {
  ServerFixture f(OperTestConfig());
  auto boss = f.Registered("boss");
  auto alice = f.Registered("alice");
  auto with = f.Registered("with", "server-time account-tag");
  auto without = f.Registered("without");
  ASSERT_TRUE(boss && alice && with && without && OperUp(*boss, "boss"));
  // Only alice has an account, so an account tag can come only from lines that have her as their
  // source.
  f.registry().GetClient("alice")->SetAccount("acct");
  auto ch = Seat(f, "#c", {"with", "without", "alice"});
  GiveRank(f, *ch, "without", Rank::Operator);  // KNOCK reaches the operators
  // WALLOPS is expected by both observers, so both set +w first. Reading the answers here also
  // keeps them out of the table's reads.
  RunSteps(*with, {{"MODE with +w", {":with MODE with :+w"}}});
  RunSteps(*without, {{"MODE without +w", {":without MODE without :+w"}}});
  // The rows share one server and build on each other, so their order matters. alice is renamed
  // and renamed back; +i is set before the KNOCK, which an open channel refuses; SAKICK puts alice
  // outside so that she can knock. The second SAJOIN brings her back after SAPART, so that the
  // observers share a channel with her when she quits.
  struct Case {
    TestClient* actor;
    std::string line;
    std::string body;  // what both observers get after the tags
    // This follows the source of the line, not who caused it: KNOCK is false although alice sends
    // it, because the line comes from the server.
    bool account;      // the line carries alice's account
  } cases[] = {
      {alice.get(), "NICK alice2", ":alice!user@127.0.0.1 NICK :alice2", true},
      {boss.get(), "SVSNICK alice2 alice", ":alice2!user@127.0.0.1 NICK :alice", true},
      {boss.get(), "SAMODE #c +i", ":boss!user@127.0.0.1 MODE #c +i", false},
      {boss.get(), "SVSMODE #c +m", ":Solvane MODE #c +m", false},
      {boss.get(), "SAKICK #c alice :out", ":boss!user@127.0.0.1 KICK #c alice :out", false},
      {alice.get(), "KNOCK #c :let me in", ":Solvane KNOCK #c :alice (user@127.0.0.1) let me in", false},
      {boss.get(), "SAJOIN alice #c", ":alice!user@127.0.0.1 JOIN :#c", true},
      {boss.get(), "SAPART alice #c :bye", ":alice!user@127.0.0.1 PART #c :bye", true},
      {boss.get(), "WALLOPS :hello", ":boss!user@127.0.0.1 WALLOPS :hello", false},
      {boss.get(), "SAJOIN alice #c", ":alice!user@127.0.0.1 JOIN :#c", true},
      {alice.get(), "QUIT :gone", ":alice!user@127.0.0.1 QUIT :gone", true},
  };
  const std::string tags = "@" + kTimeTag;
  for (const auto& tc : cases) {
    tc.actor->Send(tc.line);
    std::string got = Next(*with);
    // With an account the pattern is the time tag, ";account=acct " and the body; without one a
    // single space follows the time tag, so an unexpected account tag fails. literal is needed
    // because bodies hold "+" and parentheses.
    EXPECT_TRUE(Matches(got, tags + (tc.account ? ";account=acct " : " ") + literal(tc.body))) << tc.line << ": "
                                                                                               << got;
    EXPECT_EQ(Next(*without), tc.body) << tc.line;
  }
  // A global notice names each recipient.
  boss->Send("GLOBALNOTICE :maintenance");
  // The text differs for each recipient, so it does not fit the table, which has one body for
  // both. The brackets are escaped by hand here.
  EXPECT_TRUE(Matches(Next(*with), tags + " :Solvane NOTICE with :\\[GLOBAL\\] maintenance"));
  EXPECT_EQ(Next(*without), ":Solvane NOTICE without :[GLOBAL] maintenance");
  EXPECT_TRUE(with->Quiet());
  EXPECT_TRUE(without->Quiet());
}

// A client that enabled extended-monitor hears the away, account, real-name
// and host changes of a nick it monitors, for the notifications it enabled,
// once even when it shares a channel too.
TEST(Capabilities, ExtendedMonitorBringsAWatchedNicksChanges) {
  auto cfg = OperTestConfig();
  // Gives the AUTHENTICATE row an account to log in to.
  cfg->SASL = SASLConfig{std::vector<SASLAccount>{{"acct", "pw"}}};
  ServerFixture f(cfg);
  auto boss = f.Registered("boss");
  auto alice = f.Registered("alice", "setname");
  // plain has these without extended-monitor, and bare has extended-monitor without these. Neither
  // may hear a change, which shows that both parts are needed.
  const char* notifications = "away-notify account-notify setname chghost";
  auto ext = f.Registered("ext", std::string("extended-monitor ") + notifications);
  auto peer = f.Registered("peer", std::string("extended-monitor ") + notifications);
  auto plain = f.Registered("plain", notifications);
  auto bare = f.Registered("bare", "extended-monitor");
  ASSERT_TRUE(boss && alice && ext && peer && plain && bare && OperUp(*boss, "boss"));
  // peer is the one watcher that shares a channel with alice, so it has two reasons to hear each
  // change and must still get one line.
  Seat(f, "#c", {"alice", "peer"});
  for (auto [c, nick] : {std::pair{ext.get(), "ext"}, {peer.get(), "peer"}, {plain.get(), "plain"}, {bare.get(), "bare"}}) {
    c->Send("MONITOR + alice");
    // The 730 answer says that alice is online. Reading it here keeps it out of the first Barrier
    // below.
    EXPECT_EQ(Next(*c), ":Solvane 730 " + std::string(nick) + " :alice");
  }
  // The rows act on the same alice in turn. CHGHOST is last: its own line still has the old host
  // as its source, while a row after it would have to expect the new one.
  struct Case {
    TestClient* actor;
    std::string line;
    std::string heard;  // by ext and peer
  } cases[] = {
      {alice.get(), "AWAY :gone", ":alice!user@127.0.0.1 AWAY :gone"},
      {alice.get(), "AWAY", ":alice!user@127.0.0.1 AWAY"},
      {alice.get(), "SETNAME :New Name", ":alice!user@127.0.0.1 SETNAME :New Name"},
      {alice.get(), "AUTHENTICATE PLAIN\r\nAUTHENTICATE acct:pw", ":alice!user@127.0.0.1 ACCOUNT acct"},
      {boss.get(), "CHGHOST alice new.host", ":alice!user@127.0.0.1 CHGHOST user new.host"},
  };
  for (const auto& tc : cases) {
    // The AUTHENTICATE row holds two commands with a line break between them, so the text is sent
    // raw and only the final line break is added.
    tc.actor->SendRaw(tc.line + "\r\n");
    Sync(*tc.actor);
    // Comparing the whole list checks the count as well: a second copy of the same line would
    // fail.
    EXPECT_EQ(ext->Barrier(), std::vector<std::string>{tc.heard}) << tc.line;
    EXPECT_EQ(peer->Barrier(), std::vector<std::string>{tc.heard}) << tc.line;
    EXPECT_EQ(plain->Barrier(), std::vector<std::string>{}) << tc.line;
    EXPECT_EQ(bare->Barrier(), std::vector<std::string>{}) << tc.line;
  }
}

TEST(Capabilities, UserhostInNames) {
  ServerFixture f;
  auto with = f.Registered("with", "userhost-in-names multi-prefix");
  auto without = f.Registered("without");
  ASSERT_TRUE(with && without);
  Seat(f, "#c", {"with", "without"});
  struct Case {
    TestClient* client;
    std::string head;
    // A set, so the test does not depend on the order in which the server lists members.
    std::set<std::string> entries;
  } cases[] = {
      {with.get(), ":Solvane 353 with = #c :", {"@with!user@127.0.0.1", "without!user@127.0.0.1"}},
      {without.get(), ":Solvane 353 without = #c :", {"@with", "without"}},
  };
  for (const auto& tc : cases) {
    tc.client->Send("NAMES #c");
    std::string line = Next(*tc.client);
    // Must stop the test on a mismatch: the substr below throws if the line is shorter than the
    // head.
    ASSERT_EQ(line.substr(0, tc.head.size()), tc.head) << line;
    std::set<std::string> got;
    for (auto e : SplitFields(std::string_view(line).substr(tc.head.size()))) got.emplace(e);
    EXPECT_EQ(got, tc.entries) << line;
    EXPECT_TRUE(Matches(Next(*tc.client), ":Solvane 366 \\w+ #c :End of /NAMES list"));
  }
}

TEST(Capabilities, BotModeShowsInWhoWhoisAndTheBotTag) {
  ServerFixture f;
  auto bot = f.Registered("bot");
  auto with = f.Registered("with", "message-tags");
  auto without = f.Registered("without");
  ASSERT_TRUE(bot && with && without);
  RunSteps(*bot, {{"MODE bot +B", {":bot MODE bot :+B"}}});
  Seat(f, "#c", {"with", "bot", "without"});
  bot->Send("PRIVMSG #c :beep");
  std::string line = Next(*with);
  EXPECT_TRUE(Matches(line, "@" + kMsgidTag + ";bot :bot!user@127\\.0\\.0\\.1 PRIVMSG #c :beep")) << line;
  EXPECT_EQ(Next(*without), ":bot!user@127.0.0.1 PRIVMSG #c :beep");
  without->Send("WHO #c");
  // The check inside the loop runs only if bot's line is found, so this flag makes a missing line
  // fail as well.
  bool seen = false;
  for (const auto& l : without->LinesUntil(":Solvane 315 without #c :End of /WHO list"))
    if (l.find(" bot H") != std::string::npos) {
      // The B after H in the flags field is what +B adds.
      EXPECT_EQ(l, ":Solvane 352 without #c user 127.0.0.1 Solvane bot HB :0 Real Name");
      seen = true;
    }
  EXPECT_TRUE(seen);
  without->Send("WHOIS bot");
  auto whois = without->LinesUntil(":Solvane 318 without bot :End of /WHOIS list");
  EXPECT_NE(std::find(whois.begin(), whois.end(), ":Solvane 335 without bot :is a bot"), whois.end())
      << ::testing::PrintToString(whois);
  // Without +B, none of it.
  RunSteps(*bot, {{"MODE bot -B", {":bot MODE bot :-B"}}});
  bot->Send("PRIVMSG #c :human");
  line = Next(*with);
  // The pattern has a space right after the message id, so a bot tag left over from +B would fail.
  EXPECT_TRUE(Matches(line, "@" + kMsgidTag + " :bot!user@127\\.0\\.0\\.1 PRIVMSG #c :human")) << line;
  without->Send("WHOIS bot");
  whois = without->LinesUntil(":Solvane 318 without bot :End of /WHOIS list");
  for (const auto& l : whois) EXPECT_EQ(l.find(" 335 "), std::string::npos) << l;
}

// The table covers four outcomes for a label: one reply carries it, no reply becomes a labelled
// ACK, several replies are wrapped in a batch, and without the needed capabilities the replies
// come unlabelled.
TEST(Capabilities, LabeledResponseWrapsTheRepliesToALabelledCommand) {
  ServerFixture f;
  auto with = f.Registered("with", "labeled-response batch");
  auto noBatch = f.Registered("nobatch", "labeled-response");
  auto without = f.Registered("without");
  ASSERT_TRUE(with && noBatch && without);
  Seat(f, "#c", {"with", "nobatch", "without"});
  // The id's number is not fixed, so the patterns capture it from the opening line and refer back
  // to it with \1. If the batch opens as lr7, the replies must say batch=lr7 and the closing line
  // -lr7.
  const std::string batch = "lr\\d+";
  struct Case {
    TestClient* client;
    std::string line;
    std::vector<std::string> want;  // patterns
  } cases[] = {
      {with.get(), "@label=p1 PING :tok", {"@label=p1 :Solvane PONG Solvane :tok"}},
      {with.get(), "@label=a1 PONG :nothing", {"@label=a1 :Solvane ACK"}},
      {with.get(), "@label=n1 NAMES #c",
       {"@label=n1 :Solvane BATCH \\+(" + batch + ") labeled-response", "@batch=\\1 :Solvane 353 with = #c :.*",
        "@batch=\\1 :Solvane 366 with #c :End of /NAMES list", ":Solvane BATCH -\\1"}},
      // A message that reaches only others is acknowledged.
      {with.get(), "@label=e1 TAGMSG #c", {"@label=e1 :Solvane ACK"}},
      {noBatch.get(), "@label=n2 NAMES #c",
       {":Solvane 353 nobatch = #c :.*", ":Solvane 366 nobatch #c :End of /NAMES list"}},
      {noBatch.get(), "@label=p2 PING :tok", {"@label=p2 :Solvane PONG Solvane :tok"}},
      {without.get(), "@label=p3 PING :tok", {":Solvane PONG Solvane :tok"}},
      {without.get(), "@label=a3 PONG :nothing", {}},
      {with.get(), "@label=u1 NOSUCHCOMMAND", {"@label=u1 :Solvane 421 with NOSUCHCOMMAND :Unknown command"}},
  };
  for (const auto& tc : cases) {
    tc.client->Send(tc.line);
    auto got = tc.client->Barrier();
    ASSERT_EQ(got.size(), tc.want.size()) << tc.line << ": " << ::testing::PrintToString(got);
    // The batch lines must share one id: match them as one text.
    std::string joined, pattern;
    // Joining with a line break keeps the patterns apart, since ".*" does not cross one. An empty
    // list gives two empty texts, which match.
    for (size_t i = 0; i < got.size(); ++i) {
      joined += got[i] + "\n";
      pattern += tc.want[i] + "\n";
    }
    EXPECT_TRUE(std::regex_match(joined, std::regex(pattern, std::regex::ECMAScript | std::regex::multiline)))
        << tc.line << ":\n" << joined;
  }
  // To oneself with echo-message: the copy delivered unlabelled, the echo
  // labelled.
  auto self = f.Registered("self", "labeled-response batch echo-message");
  ASSERT_TRUE(self);
  self->Send("@label=s1 PRIVMSG self :me");
  EXPECT_EQ(self->Barrier(), (std::vector<std::string>{":self!user@127.0.0.1 PRIVMSG self :me",
                                                       "@label=s1 :self!user@127.0.0.1 PRIVMSG self :me"}));
  // The others' copies of a labelled message carry no label.
  with->Send("@label=m1 PRIVMSG #c :hi");
  // Without echo-message, with gets no copy of its own message, so the ACK is its entire answer.
  EXPECT_EQ(with->Barrier(), (std::vector<std::string>{"@label=m1 :Solvane ACK"}));
  EXPECT_EQ(Next(*without), ":with!user@127.0.0.1 PRIVMSG #c :hi");
}
