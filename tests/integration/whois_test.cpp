// WHOIS over loopback: every reply line under its condition.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "channel.h"
#include "client.h"
#include "server_fixture.h"
#include "temp_dir.h"
#include "tls_cert.h"
#include "util/timefmt.h"

using namespace solvane;
using namespace solvane::testing;

namespace {

// Ends in a space so a numeric can follow directly: S + "318 " begins ":Solvane 318 ".
const std::string S = ":Solvane ";

// Without auto-join a newly registered client sits in no channel, so a 319 line can only come from
// channels the test itself fills.
std::shared_ptr<Config> quietConfig() {
  auto cfg = TestConfig();
  cfg->Channels.AutoJoin = std::nullopt;
  return cfg;
}

// Sets every WHOIS detail triple (and the channel triple) alike.
void setAllDetails(Config& cfg, VisibilityBlock b) {
  auto& w = cfg.WhoisFeatures;
  // The loop runs over pointers so that the assignment writes into cfg itself; a list of plain
  // VisibilityBlock values would only change copies.
  for (VisibilityBlock* v : {&w.ShowUserModes, &w.ShowSSLStatus, &w.ShowIdleTime, &w.ShowSignonTime,
                             &w.ShowRealHost, &w.ShowOperClass, &w.ShowClientInfo, &w.ShowAccountName})
    *v = b;
  // ShowChannels is set flag by flag because it also carries HideSecret, HidePrivate and
  // ShowMembership, which keep the values they had.
  w.ShowChannels.ToEveryone = b.ToEveryone;
  w.ShowChannels.ToOpers = b.ToOpers;
  w.ShowChannels.ToSelf = b.ToSelf;
}

// Whole seconds, the fraction cut off, in the form the last number of a 317 line is compared with.
int64_t unixSeconds(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The WHOIS reply with the idle count of a 317 line replaced by "IDLE"
// (checked to be a plausible number first).
std::vector<std::string> whois(TestClient& c, const std::string& viewer, const std::string& target) {
  // Reading stops only at a 318 line that names the target exactly as passed here. The server puts
  // the stored nick there when the client exists, so pass that spelling: asking for "TARGET" would
  // end in "318 viewer Target", which this call does not look for.
  c.Send("WHOIS " + target);
  auto lines = c.LinesUntil(S + "318 " + viewer + " " + target + " :End of /WHOIS list");
  // Group 1 is everything before the idle count, group 2 the count, group 3 the signon time and
  // the text. The "signed on" form of 317 has no such numbers, does not match and stays unchanged.
  static const std::regex idle(R"((:Solvane 317 \S+ \S+ )(\d+)( \d+ :seconds idle, signon time))");
  for (auto& line : lines) {
    std::smatch m;
    if (std::regex_match(line, m, idle)) {
      // Sixty seconds is a generous ceiling for a client that registered within the same test; an
      // idle count taken from a wrong clock or start point would exceed it.
      EXPECT_LE(std::stoll(m[2]), 60) << line;
      // m refers to the characters of line, so the whole new string is built before line is
      // overwritten. "317 vic plain 0 1700000000 :seconds idle, signon time" becomes "317 vic
      // plain IDLE 1700000000 :seconds idle, signon time".
      line = m[1].str() + "IDLE" + m[3].str();
    }
  }
  return lines;
}

// Sorting frees the comparison from the order in which the server lists channels. Prefixes take
// part in it: '#' sorts before '+', and '+' before '@', so expected lists must be written as
// "#own", "+#vox", "@#pub".
std::vector<std::string> splitWords(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(Whois, ErrorsAndTheShortestReply) {
  ServerFixture f(quietConfig());
  // Never registers, so its error is addressed to "*" instead of a nick.
  auto pending = f.Connect();
  pending->Send("WHOIS anyone");
  EXPECT_EQ(pending->ReadLine().value_or(""), ":Solvane 451 * :You have not registered");
  auto v = f.Registered("viewer");
  ASSERT_TRUE(v);
  v->Send("WHOIS");
  EXPECT_EQ(v->ReadLine().value_or(""), ":Solvane 461 viewer WHOIS :Not enough parameters");
  // 401 is followed by the end line, naming the nick as asked; a leading
  // server word changes nothing.
  for (const char* line : {"WHOIS nobody", "WHOIS Solvane nobody", "WHOIS anyone nobody"}) {
    v->Send(line);
    EXPECT_EQ(v->ReadLine().value_or(""), ":Solvane 401 viewer nobody :No such nick") << line;
    EXPECT_EQ(v->ReadLine().value_or(""), ":Solvane 318 viewer nobody :End of /WHOIS list") << line;
    // Shows that the reply was exactly these two lines; a late extra line would otherwise be taken
    // for the answer to the next command in the loop.
    EXPECT_TRUE(v->Quiet()) << line;
  }

  // Nothing visible: user, server and end lines; the stored nick, not the word sent.
  auto t = f.Registered("Target");
  ASSERT_TRUE(t);
  // Registered as "Target" but looked up as "target": nick lookup ignores case. The record is the
  // server's own, so the setters called on it below show in the next WHOIS without any command
  // being sent.
  auto rec = f.registry().GetClient("target");
  EXPECT_EQ(whois(*v, "viewer", "Target"),
            (std::vector<std::string>{S + "311 viewer Target user 127.0.0.1 * :Real Name",
                                      S + "312 viewer Target Solvane :Solvane - a modern IRC server for real clients",
                                      S + "318 viewer Target :End of /WHOIS list"}));
  // The nick after a server word (this one or any), and words past it.
  for (const char* line : {"WHOIS Solvane TARGET", "WHOIS target TARGET extra words"}) {
    // Sent by hand and not through whois(), because the end line carries "Target" while the word
    // sent is "TARGET". Three lines means 311, 312 and 318. In the second command the first word
    // is itself a nick and is still taken as the server word.
    v->Send(line);
    EXPECT_EQ(v->LinesUntil(S + "318 viewer Target :End of /WHOIS list").size(), 3u) << line;
  }

  // Away, operator and stealth: a stealth operator is described like anyone.
  rec->SetAway("gone fishing");
  rec->SetOper(true);
  // The class must not appear in the reply below: its visibility is off in this configuration, so
  // only the plain 313 line is expected.
  rec->SetOperClass("netadmin");
  rec->SetMode('S', true);
  EXPECT_EQ(whois(*v, "viewer", "Target"),
            (std::vector<std::string>{S + "311 viewer Target user 127.0.0.1 * :Real Name",
                                      S + "312 viewer Target Solvane :Solvane - a modern IRC server for real clients",
                                      S + "313 viewer Target :is an IRC operator",
                                      S + "301 viewer Target :gone fishing",
                                      S + "318 viewer Target :End of /WHOIS list"}));
  EXPECT_TRUE(v->Quiet());
}

// Four visibility settings times three viewers: the target herself, an operator and an ordinary
// user. Each reply is compared whole, so a line that is extra, missing or out of order fails.
TEST(Whois, VisibilityTriples) {
  TempDir dir;
  ASSERT_TRUE(WriteSelfSignedCert(dir.File("server.crt"), dir.File("server.key")));
  struct Case {
    const char* name;
    VisibilityBlock block;
  } cases[] = {
      {"everyone", {.ToEveryone = true}},
      {"opers", {.ToOpers = true}},
      {"self", {.ToSelf = true}},
      {"nobody", {}},
  };
  // Each case starts its own server with its own configuration; only the certificate files are
  // shared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = quietConfig();
    cfg->Server.Listen.EnableSSL = true;
    // Port 0 lets the system pick a free port, so runs side by side do not collide.
    cfg->Server.Listen.SSLPort = 0;
    cfg->Server.SSL.CertFile = dir.File("server.crt");
    cfg->Server.SSL.KeyFile = dir.File("server.key");
    setAllDetails(*cfg, c.block);
    ServerFixture f(cfg);
    // The target connects over TLS because that gives her both the 671 line and the z in "+iz";
    // the i, the account and the channel are added through the registry below.
    auto tess = f.ConnectTls();
    ASSERT_TRUE(tess->Register("tess"));
    auto opal = f.Registered("opal");
    auto vic = f.Registered("vic");
    ASSERT_TRUE(opal && vic);
    auto target = f.registry().GetClient("tess");
    f.registry().GetClient("opal")->SetOper(true);
    target->SetMode('i', true);
    target->SetAccount("tessa");
    f.registry().GetOrCreateChannel("#t")->AddClient(target, "o");

    struct Viewer {
      const char* nick;
      TestClient& conn;
      bool self, oper;
    } viewers[] = {{"tess", *tess, true, false}, {"opal", *opal, false, true}, {"vic", *vic, false, false}};
    for (const auto& v : viewers) {
      SCOPED_TRACE(v.nick);
      // The three flags are independent and any one that applies is enough. With only ToOpers set,
      // opal sees the details but tess does not see her own, since being the target counts only
      // under ToSelf.
      bool shown = c.block.ToEveryone || (c.block.ToOpers && v.oper) || (c.block.ToSelf && v.self);
      auto line = [&](const std::string& code, const std::string& text) { return S + code + " " + v.nick + " tess " + text; };
      std::vector<std::string> want = {line("311", "user 127.0.0.1 * :Real Name")};
      // Pushed here and not with the other details because 378 comes between 311 and 312.
      if (shown) want.push_back(line("378", ":is connecting from 127.0.0.1 (real IP)"));
      want.push_back(line("312", "Solvane :Solvane - a modern IRC server for real clients"));
      if (shown) {
        want.push_back(line("379", ":is using modes +iz"));
        want.push_back(line("671", ":is using a secure connection"));
        want.push_back(line("319", ":#t"));  // membership levels off
        // "IDLE" stands where whois() replaced the count, while the signon time is compared
        // exactly with the time stored for the client.
        want.push_back(line("317", Sprintf("IDLE %d :seconds idle, signon time", unixSeconds(target->ConnectTime()))));
        want.push_back(line("330", "tessa :is logged in as"));
        want.push_back(line("351", ":is using client Solvane-Client"));
      }
      want.push_back(line("318", ":End of /WHOIS list"));
      EXPECT_EQ(whois(v.conn, v.nick, "tess"), want);
      EXPECT_TRUE(v.conn.Quiet());
    }
  }
}

// With every detail visible, 379, 671, 319, 330 and 313 still need something to report and are
// absent here. 378, 317 and 351 apply to any client and remain.
TEST(Whois, LinesWithNothingToShowAreLeftOut) {
  auto cfg = quietConfig();
  setAllDetails(*cfg, {.ToEveryone = true});
  ServerFixture f(cfg);
  auto v = f.Registered("vic");
  auto t = f.Registered("plain");
  ASSERT_TRUE(v && t);
  // No modes, no account, no channels, plain connection, not an operator.
  EXPECT_EQ(whois(*v, "vic", "plain"),
            (std::vector<std::string>{S + "311 vic plain user 127.0.0.1 * :Real Name",
                                      S + "378 vic plain :is connecting from 127.0.0.1 (real IP)",
                                      S + "312 vic plain Solvane :Solvane - a modern IRC server for real clients",
                                      S + "317 vic plain IDLE " +
                                          std::to_string(unixSeconds(f.registry().GetClient("plain")->ConnectTime())) +
                                          " :seconds idle, signon time",
                                      S + "351 vic plain :is using client Solvane-Client",
                                      S + "318 vic plain :End of /WHOIS list"}));
}

TEST(Whois, RealHostLineFollowsHostHiding) {
  auto cfg = quietConfig();
  cfg->Privacy.HideHostsFromUsers = true;
  // The masked host is the nick, a dot and this suffix: "bob" gives "bob.hidden".
  cfg->Privacy.MaskedHostSuffix = "hidden";
  cfg->WhoisFeatures.ShowRealHost = {.ToEveryone = true};
  ServerFixture f(cfg);
  auto v = f.Registered("vic");
  auto b = f.Registered("bob");
  ASSERT_TRUE(v && b);
  // Masked in 311, so 378 shows the real host without "(real IP)".
  auto lines = whois(*v, "vic", "bob");
  // The lines are 311, 378, 312 and 318. Asserting the count first keeps the indexing below within
  // bounds.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], S + "311 vic bob user bob.hidden * :Real Name");
  EXPECT_EQ(lines[1], S + "378 vic bob :is connecting from 127.0.0.1");
  // Asking about oneself shows the real host in both.
  lines = whois(*b, "bob", "bob");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], S + "311 bob bob user 127.0.0.1 * :Real Name");
  EXPECT_EQ(lines[1], S + "378 bob bob :is connecting from 127.0.0.1 (real IP)");
}

// An operator gets a plain 313 line, and a second 313 describing the class if there is one and the
// viewer may see it. A class that cannot be looked up is still named, in the shorter "(class:
// ...)" form.
TEST(Whois, OperatorClassLine) {
  TempDir dir;
  dir.Write("opers.json", R"({"classes": [
      {"name": "helper", "rank": 1, "description": "Helpers"},
      {"name": "netadmin", "rank": 4, "description": "Network administrators", "permissions": ["*"]}],
    "rank_names": {"rank_4": "Netadmin"}})");
  dir.Write("broken.json", "{ not json");
  // Name and description come from the class entry; "Netadmin" in brackets is the rank title,
  // found by rank 4 under "rank_4" in rank_names.
  const std::string full = S + "313 vic opal :is an IRC operator (netadmin - Network administrators) [Netadmin]";
  const std::string bare = S + "313 vic opal :is an IRC operator (class: netadmin)";
  struct Case {
    const char* name;
    bool enable;
    std::string file;
    std::string operClass;
    bool classShown;
    std::string want;  // the second 313, or "" for none
  } cases[] = {
      {"defined in the file", true, dir.File("opers.json"), "netadmin", true, full},
      {"not in the file", true, dir.File("opers.json"), "ghost", true,
       S + "313 vic opal :is an IRC operator (class: ghost)"},
      {"file disabled", false, dir.File("opers.json"), "netadmin", true, bare},
      {"file missing", true, dir.File("missing.json"), "netadmin", true, bare},
      {"file unparsable", true, dir.File("broken.json"), "netadmin", true, bare},
      {"no class", true, dir.File("opers.json"), "", true, ""},
      {"class hidden from the viewer", true, dir.File("opers.json"), "netadmin", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = quietConfig();
    cfg->OperConfig.Enable = c.enable;
    cfg->OperConfig.ConfigFile = c.file;
    // When classShown is false all three flags are false, so no viewer at all gets the second
    // line.
    cfg->WhoisFeatures.ShowOperClass = {.ToEveryone = c.classShown};
    ServerFixture f(cfg);
    auto v = f.Registered("vic");
    auto o = f.Registered("opal");
    ASSERT_TRUE(v && o);
    auto rec = f.registry().GetClient("opal");
    rec->SetOper(true);
    rec->SetOperClass(c.operClass);
    std::vector<std::string> want = {S + "311 vic opal user 127.0.0.1 * :Real Name",
                                     S + "312 vic opal Solvane :Solvane - a modern IRC server for real clients",
                                     S + "313 vic opal :is an IRC operator"};
    if (!c.want.empty()) want.push_back(c.want);
    want.push_back(S + "318 vic opal :End of /WHOIS list");
    EXPECT_EQ(whois(*v, "vic", "opal"), want);
  }

  // The file is read at each WHOIS: an edit shows at the next one.
  auto cfg = quietConfig();
  cfg->OperConfig.Enable = true;
  // live.json does not exist yet when the server starts, so the first WHOIS falls back to the bare
  // form.
  cfg->OperConfig.ConfigFile = dir.File("live.json");
  cfg->WhoisFeatures.ShowOperClass = {.ToEveryone = true};
  ServerFixture f(cfg);
  auto v = f.Registered("vic");
  auto o = f.Registered("opal");
  ASSERT_TRUE(v && o);
  f.registry().GetClient("opal")->SetOper(true);
  f.registry().GetClient("opal")->SetOperClass("netadmin");
  // Index 3 is the second 313, after 311, 312 and the plain 313; at() throws if the line is
  // absent.
  EXPECT_EQ(whois(*v, "vic", "opal").at(3), bare);
  dir.Write("live.json", R"({"classes": [{"name": "netadmin", "rank": 2, "description": "Admins"}]})");
  // This file has no rank_names, so the title for rank 2 is the server's default, "Moderator".
  EXPECT_EQ(whois(*v, "vic", "opal").at(3), S + "313 vic opal :is an IRC operator (netadmin - Admins) [Moderator]");
}

// Tara is in six channels, each standing for one rule. #shared is secret like #sec, yet stays
// listed when secret channels are hidden because the viewer is a member; #sec and #priv each
// vanish only under their own switch.
TEST(Whois, ChannelListSwitches) {
  struct Case {
    bool hideSecret, hidePrivate, levels;
    std::vector<std::string> want;  // sorted; empty for no 319 line
  } cases[] = {
      {false, false, false, {"#own", "#priv", "#pub", "#sec", "#shared", "#vox"}},
      {false, false, true, {"#own", "#priv", "#sec", "#shared", "+#vox", "@#pub"}},
      {true, false, false, {"#own", "#priv", "#pub", "#shared", "#vox"}},
      {false, true, false, {"#own", "#pub", "#sec", "#shared", "#vox"}},
      {true, true, true, {"#own", "#shared", "+#vox", "@#pub"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hideSecret << c.hidePrivate << c.levels);
    auto cfg = quietConfig();
    auto& sc = cfg->WhoisFeatures.ShowChannels;
    sc.ToEveryone = true;
    sc.HideSecret = c.hideSecret;
    sc.HidePrivate = c.hidePrivate;
    sc.ShowMembership = c.levels;
    ServerFixture f(cfg);
    auto v = f.Registered("vic");
    auto t = f.Registered("tara");
    auto z = f.Registered("zed");
    ASSERT_TRUE(v && t && z);
    auto tara = f.registry().GetClient("tara");
    auto zed = f.registry().GetClient("zed");
    // Order matters: whoever is added first gets the operator rank. With zed first, tara ends up
    // without a rank; for #pub the first client is tara herself, and adding her again leaves her
    // an operator, hence "@#pub".
    auto join = [&](const char* name, const std::shared_ptr<Client>& first) {
      auto ch = f.registry().GetOrCreateChannel(name);
      ch->AddClient(first, "o");
      ch->AddClient(tara, "o");  // a later member gets no rank
      return ch;
    };
    join("#pub", tara)->SetRank(tara, Rank::Voice, true);  // operator and voice: "@"
    auto own = f.registry().GetOrCreateChannel("#own");
    // Added directly and not through join, which would make her an operator and give the channel
    // an "@".
    own->AddClient(tara, "q");  // owner alone: no symbol
    join("#vox", zed)->SetRank(tara, Rank::Voice, true);
    join("#sec", zed)->SetMode('s', true);
    join("#priv", zed)->SetMode('p', true);
    auto shared = join("#shared", zed);
    shared->SetMode('s', true);
    shared->AddClient(f.registry().GetClient("vic"), "o");  // the viewer shares it

    auto lines = whois(*v, "vic", "tara");
    ASSERT_EQ(lines.size(), 4u);
    const std::string prefix = S + "319 vic tara :";
    // Must hold before the text is cut at prefix.size() below, or another reply line would be
    // split up as if it were channel names.
    ASSERT_EQ(lines[2].substr(0, prefix.size()), prefix);
    EXPECT_EQ(splitWords(lines[2].substr(prefix.size())), c.want);
  }
}

TEST(Whois, NoChannelLineWhenAllAreHidden) {
  auto cfg = quietConfig();
  // The only channel is secret and the viewer is not in it, so the filtered list is empty and the
  // 319 line is left out entirely instead of being sent with no names.
  cfg->WhoisFeatures.ShowChannels = {.ToEveryone = true, .HideSecret = true};
  ServerFixture f(cfg);
  auto v = f.Registered("vic");
  auto t = f.Registered("tara");
  ASSERT_TRUE(v && t);
  auto ch = f.registry().GetOrCreateChannel("#sec");
  ch->AddClient(f.registry().GetClient("tara"), "o");
  ch->SetMode('s', true);
  EXPECT_EQ(whois(*v, "vic", "tara"),
            (std::vector<std::string>{S + "311 vic tara user 127.0.0.1 * :Real Name",
                                      S + "312 vic tara Solvane :Solvane - a modern IRC server for real clients",
                                      S + "318 vic tara :End of /WHOIS list"}));
  // Its own member sees it.
  EXPECT_EQ(whois(*t, "tara", "tara").at(2), S + "319 tara tara :#sec");
}

TEST(Whois, SignonDateWhenIdleIsHidden) {
  auto cfg = quietConfig();
  cfg->WhoisFeatures.ShowSignonTime = {.ToEveryone = true};
  // The two settings differ by viewer: vic may see the signon time but not the idle time, tara
  // both. One server thus produces either form of 317.
  cfg->WhoisFeatures.ShowIdleTime = {.ToSelf = true};
  ServerFixture f(cfg);
  auto v = f.Registered("vic");
  auto t = f.Registered("tara");
  ASSERT_TRUE(v && t);
  auto tara = f.registry().GetClient("tara");
  auto lines = whois(*v, "vic", "tara");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], S + "317 vic tara :signed on " + LocalDateTime(tara->ConnectTime()));
  // The line above compares with LocalDateTime's own output, so this pins the shape separately. A
  // one-digit day has neither a leading zero nor a padding space: "Tue Mar 5 09:07:03 2024" fits,
  // "Mar 05" does not.
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(.* :signed on \w{3} \w{3} [1-9]\d? \d\d:\d\d:\d\d \d{4})")))
      << lines[2];
  // Idle time visible (to oneself): the numbers, and no date line.
  EXPECT_EQ(whois(*t, "tara", "tara"),
            (std::vector<std::string>{S + "311 tara tara user 127.0.0.1 * :Real Name",
                                      S + "312 tara tara Solvane :Solvane - a modern IRC server for real clients",
                                      S + "317 tara tara IDLE " + std::to_string(unixSeconds(tara->ConnectTime())) +
                                          " :seconds idle, signon time",
                                      S + "318 tara tara :End of /WHOIS list"}));
}
