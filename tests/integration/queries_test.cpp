// WHO, WHOWAS, USERHOST, ISON and the server questions over loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

#include "channel.h"
#include "client.h"
#include "server_fixture.h"
#include "util/timefmt.h"

using namespace solvane;
using namespace solvane::testing;

namespace {

// No auto-join channel, so channel counts start at zero.
std::shared_ptr<Config> quietConfig() {
  auto cfg = TestConfig();
  // Left on, auto-join would put every client into one common channel. That would add to the
  // channel counts in LUSERS, and ivy would share a channel with viewer in NicksMasksAndStar,
  // where she must be a stranger.
  cfg->Channels.AutoJoin = std::nullopt;
  return cfg;
}

// Takes a copy, so a caller's own list keeps its order and a temporary can be passed straight in.
// Expected listings go through this because the tests don't fix the order in which clients are
// listed.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Registered test clients by nick, with their server-side records.
struct Users {
  // Only borrowed, so declare the ServerFixture before the Users: locals are destroyed in reverse
  // order, and the connections then go before the server they talk to.
  ServerFixture& f;
  // The key is the nick at registration and doesn't follow a later NICK: after old becomes newer,
  // u["old"] still reaches that connection.
  std::map<std::string, std::unique_ptr<TestClient>> conns;

  // The connection stays open as long as the map owns it. The returned reference survives later
  // calls, since the map holds a pointer to the client and not the client itself.
  TestClient& add(const std::string& nick) {
    auto c = f.Registered(nick);
    EXPECT_TRUE(c) << nick << " did not register";
    // ASSERT_TRUE expands to a return without a value, which a function returning a reference
    // can't have. The exception ends the test before the null pointer is used.
    if (!c) throw std::runtime_error("registration failed");
    return *(conns[nick] = std::move(c));
  }
  // at() throws for a nick that was not added, where the map's own [] would insert a null pointer
  // and the dereference would crash.
  TestClient& operator[](const std::string& nick) { return *conns.at(nick); }
  // Searches by the nick the client has now, unlike operator[]. Tests use the record to set modes,
  // operator status and away directly instead of sending commands for them.
  std::shared_ptr<Client> rec(const std::string& nick) { return f.registry().GetClient(nick); }
};

// The reply to a WHO: its 352 lines sorted, then the end line.
std::vector<std::string> whoReply(TestClient& c, const std::string& viewer, const std::string& target) {
  // The end line is built from the whole target, so this suits only a target of one word. For "*
  // o" the 315 names just "*", and NicksMasksAndStar has to cut the mask out first.
  c.Send("WHO " + target);
  auto lines = c.LinesUntil(":Solvane 315 " + viewer + " " + target + " :End of /WHO list");
  // The end line stays out of the sort, because 315 sorts before 352 and would move to the front.
  // The size check also keeps end() - 1 from being formed on an empty reply.
  if (lines.size() > 1) std::sort(lines.begin(), lines.end() - 1);
  return lines;
}

std::string whoLine(const std::string& viewer, const std::string& target, const std::string& nick,
                    const std::string& host, const std::string& flags) {
  return ":Solvane 352 " + viewer + " " + target + " user " + host + " Solvane " + nick + " " + flags +
         " :0 Real Name";
}

}  // namespace

// Ranks, away and stealth are set on the server-side records, then the same channel is listed by
// an outsider, an operator, the stealth member and a multi-prefix client. The differences between
// the four replies are what is tested.
TEST(Who, FlagsRanksAndStealth) {
  ServerFixture f(quietConfig());
  Users u{f};
  for (const char* n : {"viewer", "alice", "bob", "carol", "dave", "eve", "opal"}) u.add(n);
  auto ch = f.registry().GetOrCreateChannel("#c");
  ch->AddClient(u.rec("alice"), "o");  // first member: channel operator
  // These pass the same "o" as alice but get no rank, as carol's plain H shows. The order of the
  // AddClient calls therefore decides who holds @.
  for (const char* n : {"bob", "carol", "dave", "eve"}) ch->AddClient(u.rec(n), "o");
  ch->SetRank(u.rec("bob"), Rank::Owner, true);
  // bob needs two ranks at once, so that "H~" without multi-prefix and "H~@" with it can be told
  // apart.
  ch->SetRank(u.rec("bob"), Rank::Operator, true);
  ch->SetRank(u.rec("dave"), Rank::Voice, true);
  u.rec("alice")->SetOper(true);
  u.rec("alice")->SetAway("lunch");
  u.rec("eve")->SetOper(true);
  u.rec("eve")->SetMode('S', true);  // stealth: the operator-classes file is off, so permitted
  u.rec("opal")->SetOper(true);

  std::vector<std::string> visible = {
      whoLine("viewer", "#c", "alice", "127.0.0.1", "G*@"),  // away first, operator, channel operator
      whoLine("viewer", "#c", "bob", "127.0.0.1", "H~"),     // owner and operator: the highest only
      whoLine("viewer", "#c", "carol", "127.0.0.1", "H"),
      whoLine("viewer", "#c", "dave", "127.0.0.1", "H+"),
  };
  // Sorted the same way as whoReply sorts what it reads, and only then is the end line added, so
  // both sides have it last.
  auto want = sorted(visible);
  want.push_back(":Solvane 315 viewer #c :End of /WHO list");
  // Not a member, and the stealth operator is left out.
  EXPECT_EQ(whoReply(u["viewer"], "viewer", "#c"), want);
  // whoReply stops reading at the end line, so a stray line after it would only show up here.
  EXPECT_TRUE(u["viewer"].Quiet());

  // An operator sees the stealth member; the lines name the channel as
  // stored, the end line the target as sent.
  auto opal = whoReply(u["opal"], "opal", "#C");
  // Five members, eve included, plus the end line. The viewer above got four members and the end
  // line.
  EXPECT_EQ(opal.size(), 6u);
  EXPECT_NE(std::find(opal.begin(), opal.end(), whoLine("opal", "#c", "eve", "127.0.0.1", "H*")), opal.end());
  // Being an operator doesn't reveal more ranks: bob still shows one symbol here, and the second
  // appears only with multi-prefix below.
  EXPECT_NE(std::find(opal.begin(), opal.end(), whoLine("opal", "#c", "bob", "127.0.0.1", "H~")), opal.end());
  // So does the stealth member itself.
  auto eve = whoReply(u["eve"], "eve", "#c");
  EXPECT_EQ(eve.size(), 6u);
  EXPECT_NE(std::find(eve.begin(), eve.end(), whoLine("eve", "#c", "eve", "127.0.0.1", "H*")), eve.end());

  // With multi-prefix every rank symbol shows, highest first.
  auto mp = f.Registered("mp", "multi-prefix");
  // ASSERT, because mp is dereferenced next. The client is held outside Users, whose add() has no
  // way to pass a capability.
  ASSERT_TRUE(mp);
  auto multi = whoReply(*mp, "mp", "#c");
  EXPECT_NE(std::find(multi.begin(), multi.end(), whoLine("mp", "#c", "bob", "127.0.0.1", "H~@")), multi.end());
  // alice holds a single rank, so her line is the same with and without the capability.
  EXPECT_NE(std::find(multi.begin(), multi.end(), whoLine("mp", "#c", "alice", "127.0.0.1", "G*@")), multi.end());
}

TEST(Who, NicksMasksAndStar) {
  ServerFixture f(quietConfig());
  Users u{f};
  auto& v = u.add("viewer");
  for (const char* n : {"alice", "ivy", "shy", "opal"}) u.add(n);
  u.rec("ivy")->SetMode('i', true);  // invisible, shares nothing with viewer
  u.rec("shy")->SetMode('i', true);  // invisible, shares #v with viewer
  u.rec("opal")->SetOper(true);
  auto shared = f.registry().GetOrCreateChannel("#v");
  shared->AddClient(u.rec("viewer"), "o");
  shared->AddClient(u.rec("shy"), "o");
  auto pending = f.Connect();  // not registered: never listed
  // Five registered clients and the pending one. Without the wait the server might not have
  // accepted that connection yet, and its absence from the listings would prove nothing.
  ASSERT_TRUE(f.WaitForClients(6));
  // The channel field is "*" in all of these, even for shy, who is found through a shared channel.
  auto line = [](const std::string& viewer, const char* nick, const char* flags) {
    return whoLine(viewer, "*", nick, "127.0.0.1", flags);
  };
  // Each case is one query and the clients it may list. For viewer, "*" and "0" leave out ivy but
  // keep shy, while opal sees both as an operator. "* o" narrows the list to operators, and a nick
  // that is unknown or hidden gives the end line alone.
  struct Case {
    const char* viewer;
    const char* target;
    std::vector<std::string> listed;  // sorted
  } cases[] = {
      {"viewer", "alice", {line("viewer", "alice", "H")}},
      {"viewer", "ALICE", {line("viewer", "alice", "H")}},
      {"viewer", "al*", {line("viewer", "alice", "H")}},
      {"viewer", "nobody", {}},
      {"viewer", "ivy", {}},
      {"viewer", "shy", {line("viewer", "shy", "H")}},
      {"viewer", "*",
       sorted({line("viewer", "alice", "H"), line("viewer", "opal", "H*"), line("viewer", "shy", "H"),
               line("viewer", "viewer", "H")})},
      {"viewer", "0",
       sorted({line("viewer", "alice", "H"), line("viewer", "opal", "H*"), line("viewer", "shy", "H"),
               line("viewer", "viewer", "H")})},
      {"viewer", "* o", {line("viewer", "opal", "H*")}},
      {"ivy", "ivy", {line("ivy", "ivy", "H")}},  // oneself, always
      {"opal", "ivy", {line("opal", "ivy", "H")}},
      {"opal", "*",
       sorted({line("opal", "alice", "H"), line("opal", "ivy", "H"), line("opal", "opal", "H*"),
               line("opal", "shy", "H"), line("opal", "viewer", "H")})},
  };
  for (const auto& c : cases) {
    std::string target = c.target;
    // "* o" becomes "*". A target without a space stays whole, since find() then returns npos and
    // substr() takes everything.
    std::string mask = target.substr(0, target.find(' '));
    auto want = c.listed;
    // The end line repeats the mask as sent: "WHO ALICE" lists alice but ends with ALICE.
    want.push_back(":Solvane 315 " + std::string(c.viewer) + " " + mask + " :End of /WHO list");
    auto& who = u[c.viewer];
    who.Send("WHO " + target);
    auto lines = who.LinesUntil(want.back());
    if (lines.size() > 1) std::sort(lines.begin(), lines.end() - 1);
    EXPECT_EQ(lines, want) << c.viewer << ": WHO " << target;
    EXPECT_TRUE(who.Quiet()) << c.target;
  }
  // The errors: no target, and a missing channel (no end line then).
  for (auto [sent, reply] : {std::pair{"WHO", ":Solvane 461 viewer WHO :Not enough parameters"},
                             {"WHO #nope", ":Solvane 403 viewer #nope :No such channel"}}) {
    v.Send(sent);
    EXPECT_EQ(v.ReadLine().value_or("<none>"), reply) << sent;
    // For #nope this is the check that no 315 follows the 403.
    EXPECT_TRUE(v.Quiet()) << sent;
  }
}

TEST(Whowas, KeepsTheLastEntriesOfANick) {
  ServerFixture f(quietConfig());
  Users u{f};
  auto& v = u.add("viewer");
  // "old" becomes "newer" and leaves; "gone" leaves; "busy" is held seven
  // times, by one client renaming back and forth.
  u.add("old").Send("NICK newer");
  u.add("gone");
  auto& busy = u.add("busy");
  // Each round gives up busy once, so seven entries are made for it. WHOWAS returns five of them
  // below, which shows the limit.
  for (int i = 0; i < 7; ++i) {
    busy.Send("NICK other" + std::to_string(i));
    busy.Send("NICK busy");
  }
  // Waits for the last rename, with i = 6. The queries come from another connection, and nothing
  // else orders them after these commands.
  ASSERT_FALSE(busy.Expect(":other6!user@127.0.0.1 NICK :busy").empty());
  // This connection is called newer by now, so the QUIT records newer, while the entry for old
  // came from the rename.
  u["old"].Send("QUIT");
  u["gone"].Send("QUIT");
  // Only viewer and busy remain. The entries for newer and gone exist once their QUITs are
  // processed, so this must come before the queries.
  ASSERT_TRUE(f.WaitForClients(2));
  const std::string date = R"(\w{3} \w{3} \d{1,2} \d\d:\d\d:\d\d \d{4})";
  // An entry is two lines, 314 and then 312. They are regular expressions because of the date,
  // hence the escaped dots and star, whereas the tail lines are plain text and compared exactly.
  auto entry = [&](const char* nick) {
    return std::vector<std::string>{":Solvane 314 viewer " + std::string(nick) + R"( user 127\.0\.0\.1 \* :Real Name)",
                                    ":Solvane 312 viewer " + std::string(nick) + " Solvane :" + date};
  };
  // The tail holds what follows the entries, and for a list of nicks also the lines of the later
  // nicks. viewer is online and has never given up its nick, so it has no history and gets 406.
  struct Case {
    const char* line;
    std::vector<std::vector<std::string>> entries;  // newest first
    std::vector<std::string> tail;
  } cases[] = {
      {"WHOWAS old", {entry("old")}, {":Solvane 369 viewer old :End of WHOWAS"}},
      {"WHOWAS NEWER", {entry("newer")}, {":Solvane 369 viewer NEWER :End of WHOWAS"}},
      {"WHOWAS gone,nobody", {entry("gone")},
       {":Solvane 369 viewer gone :End of WHOWAS", ":Solvane 406 viewer nobody :There was no such nickname",
        ":Solvane 369 viewer nobody :End of WHOWAS"}},
      {"WHOWAS busy", {entry("busy"), entry("busy"), entry("busy"), entry("busy"), entry("busy")},
       {":Solvane 369 viewer busy :End of WHOWAS"}},
      {"WHOWAS busy 2", {entry("busy"), entry("busy")}, {":Solvane 369 viewer busy :End of WHOWAS"}},
      {"WHOWAS viewer", {}, {":Solvane 406 viewer viewer :There was no such nickname",
                             ":Solvane 369 viewer viewer :End of WHOWAS"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> want;
    for (const auto& e : c.entries) want.insert(want.end(), e.begin(), e.end());
    v.Send(c.line);
    auto lines = v.LinesUntil(c.tail.back());
    // ASSERT, because the loop and the iterator arithmetic below index lines by the size of want.
    // "WHOWAS gone,nobody" expects 2 + 3 = 5 lines.
    ASSERT_EQ(lines.size(), want.size() + c.tail.size()) << c.line;
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_TRUE(std::regex_match(lines[i], std::regex(want[i]))) << c.line << ": " << lines[i];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(want.size()), lines.end()), c.tail)
        << c.line;
    EXPECT_TRUE(v.Quiet()) << c.line;
  }
}

TEST(Who, SecretChannelListsOnlyToMembersAndOperators) {
  ServerFixture f(quietConfig());
  Users u{f};
  for (const char* n : {"alice", "member", "outsider", "opal"}) u.add(n);
  u.rec("opal")->SetOper(true);
  auto secret = f.registry().GetOrCreateChannel("#s");
  // alice has to join first to get the @ expected below; member joins second and shows a plain H.
  secret->AddClient(u.rec("alice"), "o");
  secret->AddClient(u.rec("member"), "o");
  secret->SetMode('s', true);
  auto priv = f.registry().GetOrCreateChannel("#p");
  priv->AddClient(u.rec("alice"), "o");
  priv->SetMode('p', true);

  // A secret channel gives an outsider an empty list with its end line, not the 403 that a missing
  // channel gets.
  EXPECT_EQ(whoReply(u["outsider"], "outsider", "#s"),
            std::vector<std::string>{":Solvane 315 outsider #s :End of /WHO list"});
  EXPECT_TRUE(u["outsider"].Quiet());
  // member may look because of membership, opal because of operator status without having joined.
  // The expected lines are written in sorted order, alice before member, to match whoReply.
  for (const char* viewer : {"member", "opal"}) {
    EXPECT_EQ(whoReply(u[viewer], viewer, "#s"),
              (std::vector<std::string>{whoLine(viewer, "#s", "alice", "127.0.0.1", "H@"),
                                        whoLine(viewer, "#s", "member", "127.0.0.1", "H"),
                                        ":Solvane 315 " + std::string(viewer) + " #s :End of /WHO list"}))
        << viewer;
  }
  // Private is not secret: anyone may list it.
  EXPECT_EQ(whoReply(u["outsider"], "outsider", "#p"),
            (std::vector<std::string>{whoLine("outsider", "#p", "alice", "127.0.0.1", "H@"),
                                      ":Solvane 315 outsider #p :End of /WHO list"}));
}

TEST(Who, HostMaskingInWhoAndUserhost) {
  struct Case {
    // alice sees her real address under both settings and carol under neither; only opal's view
    // changes with the bypass. The masked form is the nick, a dot and the configured suffix.
    bool bypass;
    const char* viewer;
    const char* host;  // alice's host as the viewer is shown it
  } cases[] = {
      {true, "carol", "alice.hidden"}, {true, "alice", "127.0.0.1"}, {true, "opal", "127.0.0.1"},
      {false, "carol", "alice.hidden"}, {false, "alice", "127.0.0.1"}, {false, "opal", "alice.hidden"},
  };
  // The configuration is given to the server when it is built, so each bypass value gets its own
  // server and runs the three cases that belong to it.
  for (bool bypass : {true, false}) {
    auto cfg = quietConfig();
    cfg->Privacy.HideHostsFromUsers = true;
    cfg->Privacy.OperBypassHostHide = bypass;
    cfg->Privacy.MaskedHostSuffix = "hidden";
    ServerFixture f(cfg);
    Users u{f};
    for (const char* n : {"alice", "carol", "opal"}) u.add(n);
    u.rec("opal")->SetOper(true);
    f.registry().GetOrCreateChannel("#c")->AddClient(u.rec("alice"), "o");
    for (const auto& c : cases) {
      if (c.bypass != bypass) continue;
      std::string v = c.viewer;
      EXPECT_EQ(whoReply(u[v], v, "#c"), (std::vector<std::string>{whoLine(v, "#c", "alice", c.host, "H@"),
                                                                    ":Solvane 315 " + v + " #c :End of /WHO list"}))
          << v << " bypass=" << bypass;
      // USERHOST must show the same host as WHO for each viewer, so both are checked against one
      // expected value.
      u[v].Send("USERHOST alice");
      EXPECT_EQ(u[v].ReadLine().value_or(""), ":Solvane 302 " + v + " :alice=+user@" + c.host)
          << v << " bypass=" << bypass;
    }
  }
}

TEST(Userhost, FiveNicksFlagsAndSilence) {
  ServerFixture f(quietConfig());
  Users u{f};
  auto& v = u.add("viewer");
  // Six nicks, one more than a reply takes. n1 to n4 cover the four combinations of operator and
  // away.
  for (const char* n : {"n1", "n2", "n3", "n4", "n5", "n6"}) u.add(n);
  u.rec("n2")->SetOper(true);
  u.rec("n3")->SetAway("away");
  u.rec("n4")->SetOper(true);
  u.rec("n4")->SetAway("away");

  // n6 is dropped as the sixth nick, and N1 comes back as n1, the stored spelling. In the flags, *
  // marks an operator, and + or - tells present from away.
  v.Send("USERHOST N1 n2 n3 n4 n5 n6");
  EXPECT_EQ(v.ReadLine().value_or(""),
            ":Solvane 302 viewer :n1=+user@127.0.0.1 n2=*+user@127.0.0.1 n3=-user@127.0.0.1 "
            "n4=*-user@127.0.0.1 n5=+user@127.0.0.1");
  // Unknown nicks are skipped; the nicks of a trailing parameter count too.
  v.Send("USERHOST nobody n6 :n1");
  EXPECT_EQ(v.ReadLine().value_or(""), ":Solvane 302 viewer :n6=+user@127.0.0.1 n1=+user@127.0.0.1");
  // The run of spaces inside the trailing parameter must not count as empty nicks.
  v.Send("USERHOST :n2   n3");
  EXPECT_EQ(v.ReadLine().value_or(""), ":Solvane 302 viewer :n2=*+user@127.0.0.1 n3=-user@127.0.0.1");
  // Nobody found: no reply at all.
  v.Send("USERHOST nobody :ghost");
  // This command does answer, so reading its 461 as the very next line shows that the one before
  // it got no reply.
  v.Send("USERHOST");
  EXPECT_EQ(v.ReadLine().value_or(""), ":Solvane 461 viewer USERHOST :Not enough parameters");
  EXPECT_TRUE(v.Quiet());
}

TEST(Ison, WordsComeBackAsSent) {
  ServerFixture f(quietConfig());
  Users u{f};
  auto& v = u.add("viewer");
  u.add("alice");
  u.add("Bob");
  // Unlike USERHOST, ISON repeats each word as typed and keeps duplicates: bob comes back in lower
  // case although the client is Bob, and alice appears twice. With nobody online the reply is
  // still sent, with an empty list.
  struct Case {
    const char* line;
    const char* reply;
  } cases[] = {
      {"ISON ALICE nobody bob :alice alice", ":Solvane 303 viewer :ALICE bob alice alice"},
      {"ISON :nobody   alice", ":Solvane 303 viewer :alice"},
      {"ISON nobody :ghost", ":Solvane 303 viewer :"},
      {"ISON", ":Solvane 461 viewer ISON :Not enough parameters"},
  };
  for (const auto& c : cases) {
    v.Send(c.line);
    EXPECT_EQ(v.ReadLine().value_or(""), c.reply) << c.line;
  }
  EXPECT_TRUE(v.Quiet());
}

TEST(Queries, RegistrationGate) {
  ServerFixture f(quietConfig());
  auto c = f.Connect();
  // The replies address the client as "*", since it has no nick yet. One 451 is expected for each
  // command.
  for (const char* line : {"WHO #c", "USERHOST a", "ISON a", "TIME", "VERSION", "ADMIN", "INFO", "LUSERS"}) {
    c->Send(line);
    EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane 451 * :You have not registered") << line;
  }
  EXPECT_TRUE(c->Quiet());
  // These answer before registration.
  struct Case {
    // lines counts the whole reply with its first line: MOTD is one 375, six 372 and one 376, so
    // 8. Only the first line is compared here; FixedTexts checks the full text of MOTD, RULES and
    // MAP.
    const char* line;
    const char* first;
    size_t lines;
  } open[] = {
      {"MOTD", ":Solvane 375 * :- Solvane Message of the day - ", 8},
      {"RULES", ":Solvane 308 * :- Solvane server rules:", 11},
      {"MAP", ":Solvane 006 * :Solvane (Users: 1)", 2},
      {"WHOWAS alice", ":Solvane 406 * alice :There was no such nickname", 2},
      {"WHOWAS", ":Solvane 431 * :No nickname given", 1},
  };
  for (const auto& o : open) {
    c->Send(o.line);
    EXPECT_EQ(c->ReadLine().value_or(""), o.first) << o.line;
    for (size_t i = 1; i < o.lines; ++i) EXPECT_TRUE(c->ReadLine()) << o.line;
  }
  // The loop shows that enough lines came; this shows that there were no more.
  EXPECT_TRUE(c->Quiet());
}

TEST(Lusers, CountsInvisibleOperatorsAndChannels) {
  ServerFixture f(quietConfig());
  Users u{f};
  auto& v = u.add("viewer");
  u.add("ghost");
  u.rec("ghost")->SetMode('i', true);
  v.Send("LUSERS");
  // Nothing is sent for a zero count: 252 and 254 are absent until there is an operator and a
  // channel. An invisible client is not counted among the users, so two clients read as 1 and 1.
  EXPECT_EQ(v.LinesUntil(":Solvane 266 viewer 2 2 :Current global users 2, max 2"),
            (std::vector<std::string>{":Solvane 251 viewer :There are 1 users and 1 invisible on 1 servers",
                                      ":Solvane 255 viewer :I have 2 clients and 1 servers",
                                      ":Solvane 265 viewer 2 2 :Current local users 2, max 2",
                                      ":Solvane 266 viewer 2 2 :Current global users 2, max 2"}));

  // An unregistered connection counts too; so do operators and channels.
  auto pending = f.Connect();
  // The server accepts the connection on its own time, and LUSERS sent too early would still
  // report 2.
  ASSERT_TRUE(f.WaitForClients(3));
  u.rec("ghost")->SetOper(true);
  // The channels have no members, yet they count as formed.
  f.registry().GetOrCreateChannel("#a");
  f.registry().GetOrCreateChannel("#b");
  v.Send("LUSERS");
  EXPECT_EQ(v.LinesUntil(":Solvane 266 viewer 3 3 :Current global users 3, max 3"),
            (std::vector<std::string>{":Solvane 251 viewer :There are 2 users and 1 invisible on 1 servers",
                                      ":Solvane 252 viewer 1 :operator(s) online",
                                      ":Solvane 254 viewer 2 :channels formed",
                                      ":Solvane 255 viewer :I have 3 clients and 1 servers",
                                      ":Solvane 265 viewer 3 3 :Current local users 3, max 3",
                                      ":Solvane 266 viewer 3 3 :Current global users 3, max 3"}));
  EXPECT_TRUE(v.Quiet());
  // The maximum stays when a client leaves.
  pending.reset();
  ASSERT_TRUE(f.WaitForClients(2));
  v.Send("LUSERS");
  auto after = v.LinesUntil(":Solvane 266 viewer 2 3 :Current global users 2, max 3");
  // With fewer than two lines the unsigned size() - 2 would wrap around and read out of range.
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[after.size() - 2], ":Solvane 265 viewer 2 3 :Current local users 2, max 3");
}

TEST(Queries, FixedTexts) {
  auto cfg = quietConfig();
  cfg->MOTD = std::vector<std::string>{"configured motd line"};  // not used by MOTD
  // Distinct values, so that INFO, VERSION and ADMIN can only match if they read the
  // configuration: the version must appear as both "Version: 2.5.1" and "Solvane-2.5.1".
  cfg->Server.Version = "2.5.1";
  cfg->Server.Network = "Testnet";
  cfg->Server.Description = "A test server";
  cfg->Server.AdminInfo = "ops@solvane.invalid";
  ServerFixture f(cfg);
  auto v = f.Registered("v");
  ASSERT_TRUE(v);
  // Never sends a query; it is the second user in the MAP reply and must stay connected until the
  // end.
  auto other = f.Registered("w");
  ASSERT_TRUE(other);
  const std::string p = ":Solvane ";
  struct Case {
    const char* command;
    std::vector<std::string> lines;
  } cases[] = {
      {"MOTD",
       {p + "375 v :- Solvane Message of the day - ", p + "372 v :- Welcome to Solvane!", p + "372 v :- ",
        p + "372 v :- This is a modern IRC server with IRCv3 features.",
        p + "372 v :- For help, join #help or contact an operator.", p + "372 v :- ",
        p + "372 v :- Enjoy your stay!", p + "376 v :End of MOTD command"}},
      {"RULES",
       {p + "308 v :- Solvane server rules:", p + "232 v :- Server Rules:", p + "232 v :- ",
        p + "232 v :- 1. Be respectful to other users", p + "232 v :- 2. No spamming or flooding",
        p + "232 v :- 3. No harassment or abuse", p + "232 v :- 4. Keep channels on-topic",
        p + "232 v :- 5. Follow operator instructions", p + "232 v :- ",
        p + "232 v :- Violations may result in kicks, bans, or K-lines.", p + "309 v :End of RULES command"}},
      {"INFO",
       {p + "371 v :Solvane - Modern IRC Server", p + "371 v :", p + "371 v :Version: 2.5.1",
        p + "371 v :Network: Testnet", p + "371 v :Description: A test server", p + "371 v :",
        p + "371 v :Features:", p + "371 v :- Full RFC 2812 compliance",
        p + "371 v :- Advanced operator system with hierarchical classes",
        p + "371 v :- Comprehensive channel management", p + "371 v :- God Mode and Stealth Mode",
        p + "371 v :- Revolutionary WHOIS system", p + "371 v :- Server linking support",
        p + "371 v :- Real-time health monitoring", p + "371 v :",
        p + "371 v :Solvane is written and maintained by the Solvane developers.",
        p + "371 v :https://solvane.invalid/", p + "374 v :End of /INFO list"}},
      {"ADMIN",
       {p + "256 v Solvane :Administrative info", p + "257 v :Solvane Server",
        p + "258 v :Solvane - a modern IRC server for real clients", p + "259 v :ops@solvane.invalid"}},
      {"VERSION extra words", {p + "351 v Solvane-2.5.1 Solvane :Solvane - a modern IRC server for real clients"}},
      {"MAP", {p + "006 v :Solvane (Users: 2)", p + "007 v :End of MAP"}},
  };
  for (const auto& c : cases) {
    v->Send(c.command);
    // Reads up to the last expected line and compares the whole list, so a missing, added or moved
    // line fails the case.
    EXPECT_EQ(v->LinesUntil(c.lines.back()), c.lines) << c.command;
  }
  EXPECT_TRUE(v->Quiet());
}

TEST(Queries, TimeIsTheLocalDate) {
  ServerFixture f(quietConfig());
  auto v = f.Registered("v");
  ASSERT_TRUE(v);
  // The second may tick over while the reply is on its way, so the clock is read on both sides:
  // with 10:00:00 before and 10:00:01 after, either is accepted.
  std::string before = LocalDateTime(std::chrono::system_clock::now());
  v->Send("TIME");
  auto line = v->ReadLine().value_or("");
  std::string after = LocalDateTime(std::chrono::system_clock::now());
  // Checks the shape by itself, including a day without a leading zero, since the comparison below
  // only shows agreement with LocalDateTime.
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(:Solvane 391 v Solvane :\w{3} \w{3} [1-9]\d? \d\d:\d\d:\d\d \d{4})")))
      << line;
  EXPECT_TRUE(line == ":Solvane 391 v Solvane :" + before || line == ":Solvane 391 v Solvane :" + after) << line;
}
