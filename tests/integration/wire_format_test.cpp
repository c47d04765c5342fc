// The wire format as libraries and bots write it: trailing parameters
// introduced by ':' anywhere, and free text relayed exactly as sent.
#include <gtest/gtest.h>

#include <set>

#include "messaging_support.h"
#include "util/base64.h"

using namespace solvane;
using namespace solvane::testing;

namespace {

std::shared_ptr<Config> saslConfig() {
  auto cfg = TestConfig();
  cfg->SASL = SASLConfig{std::vector<SASLAccount>{{"alice", "secret"}}};
  return cfg;
}

}  // namespace

// A client that puts a colon before every last parameter (as some bots do)
// registers, logs in and uses its channel like any other.
TEST(TrailingParameter, AClientWritingColonsEverywhereGetsThrough) {
  ServerFixture f(saslConfig());
  auto c = f.Connect();
  struct Step {
    std::string line;
    std::string reply;  // regex of the line that answers it
  } steps[] = {
      {"CAP LS :302", R"(:Solvane CAP \* LS :.*\bsasl\b.*)"},
      {"NICK :limbo", ""},
      {"USER limbo 0 * :Limbo   Bot", ""},
      {"CAP REQ :sasl", R"(:Solvane CAP limbo ACK :sasl)"},
      {"AUTHENTICATE :PLAIN", "AUTHENTICATE \\+"},
      {"AUTHENTICATE :" + EncodeBase64(std::string("\0alice\0secret", 13)), R"(:Solvane 903 limbo :.*)"},
      {"CAP :END", R"(:Solvane 001 limbo :?Welcome .*)"},
      {"JOIN :#c", R"(:limbo!limbo@127\.0\.0\.1 JOIN :?#c)"},
      {"MODE #c +k :sesame", R"(:limbo!limbo@127\.0\.0\.1 MODE #c \+k :?sesame)"},
      {"WHOIS :limbo", R"(:Solvane 311 limbo limbo limbo 127\.0\.0\.1 \* :Limbo   Bot)"},
      {"NAMES :#c", R"(:Solvane 353 limbo = #c :~?@limbo)"},
      {"ISON :nobody limbo", R"(:Solvane 303 limbo :limbo)"},
      {"PING :two  words", R"(:Solvane PONG Solvane :two  words)"},
  };
  for (const auto& s : steps) {
    c->Send(s.line);
    if (!s.reply.empty()) {
      EXPECT_NE(c->Expect(s.reply), "") << s.line;
    }
  }
  auto limbo = f.registry().GetClient("limbo");
  ASSERT_TRUE(limbo);
  EXPECT_TRUE(limbo->IsRegistered());
  EXPECT_EQ(limbo->Account(), "alice");
  EXPECT_EQ(limbo->Realname(), "Limbo   Bot");
  auto channel = f.registry().GetChannel("#c");
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->Key(), "sesame");
}

// Message texts reach the other members byte for byte; without a colon the
// words are still taken, joined with single spaces.
TEST(TrailingParameter, MessageTextsAreRelayedAsSent) {
  ServerFixture f;
  auto alice = f.Registered("alice");
  auto bob = f.Registered("bob");
  auto carol = f.Registered("carol");
  auto dave = f.Registered("dave");
  ASSERT_TRUE(alice && bob && carol && dave);
  Seat(f, "#c", {"alice", "bob", "carol", "dave"});
  struct Case {
    TestClient* who;
    std::string line;
    std::string seen;  // by bob
  } cases[] = {
      {alice.get(), "PRIVMSG #c :two  spaces", ":alice!user@127.0.0.1 PRIVMSG #c :two  spaces"},
      {alice.get(), "PRIVMSG #c :\x02" "bold\x02  \xC3\xA9t\xC3\xA9 :-)", ":alice!user@127.0.0.1 PRIVMSG #c :\x02" "bold\x02  \xC3\xA9t\xC3\xA9 :-)"},
      {alice.get(), "PRIVMSG #c ::starts with a colon", ":alice!user@127.0.0.1 PRIVMSG #c ::starts with a colon"},
      {alice.get(), "PRIVMSG #c no  colon   here", ":alice!user@127.0.0.1 PRIVMSG #c :no colon here"},
      // Trailing spaces are part of the text; only CR and LF end the line.
      {alice.get(), "PRIVMSG #c :trailing  ", ":alice!user@127.0.0.1 PRIVMSG #c :trailing  "},
      {alice.get(), "PRIVMSG #c :cr\r\r", ":alice!user@127.0.0.1 PRIVMSG #c :cr"},
      {alice.get(), "NOTICE #c :two  spaces ", ":alice!user@127.0.0.1 NOTICE #c :two  spaces "},
      {alice.get(), "TOPIC #c :two  spaces ", ":alice!user@127.0.0.1 TOPIC #c :two  spaces "},
      {dave.get(), "PART #c :two  spaces ", ":dave!user@127.0.0.1 PART #c :two  spaces "},
      {alice.get(), "KICK #c carol :two  spaces ", ":alice!user@127.0.0.1 KICK #c carol :two  spaces "},
      {alice.get(), "QUIT :two  spaces ", ":alice!user@127.0.0.1 QUIT :two  spaces "},
  };
  for (const auto& c : cases) {
    c.who->Send(c.line);
    EXPECT_EQ(bob->Expect(R"(:\S+ [A-Z]+ .*)"), c.seen) << c.line;
  }
  EXPECT_TRUE(bob->Quiet());
  EXPECT_EQ(f.registry().GetChannel("#c")->Topic(), "two  spaces ");

  // An away text comes back whole in 301.
  carol->Send("AWAY :gone  fishing ");
  EXPECT_NE(carol->Expect(R"(:Solvane 306 .*)"), "");
  bob->Send("PRIVMSG carol :hi");
  EXPECT_EQ(bob->Expect(R"(:Solvane 301 .*)"), ":Solvane 301 bob carol :gone  fishing ");
}

// A nick change reaches everyone sharing a channel with the changer once,
// however many channels they share and whatever the nick-change keys of
// the configuration say; a QUIT likewise.
TEST(NickAndQuit, EachSharingClientHearsItOnce) {
  for (bool everyone : {false, true}) {
    SCOPED_TRACE(everyone ? "to_everyone" : "defaults");
    auto cfg = TestConfig();
    cfg->NickChangeNotification.ShowToEveryone = everyone;
    ServerFixture f(cfg);
    auto alice = f.Registered("alice");
    auto bob = f.Registered("bob");
    auto carol = f.Registered("carol");
    auto dave = f.Registered("dave");
    ASSERT_TRUE(alice && bob && carol && dave);
    Seat(f, "#one", {"alice", "bob", "carol"});
    Seat(f, "#two", {"alice", "bob"});
    Seat(f, "#three", {"alice", "bob"});
    Seat(f, "#elsewhere", {"dave"});

    alice->Send("NICK Alicia");
    const std::string nick = ":alice!user@127.0.0.1 NICK :Alicia";
    EXPECT_EQ(Next(*alice), nick);
    EXPECT_EQ(Next(*bob), nick);  // three shared channels, one line
    EXPECT_EQ(Next(*carol), nick);
    for (auto* c : {alice.get(), bob.get(), carol.get(), dave.get()}) EXPECT_TRUE(c->Quiet());
    // bob's member lists know the new nick: a message to it arrives.
    bob->Send("PRIVMSG Alicia :still  here?");
    EXPECT_EQ(Next(*alice), ":bob!user@127.0.0.1 PRIVMSG Alicia :still  here?");

    alice->Send("QUIT :bye");
    const std::string quit = ":Alicia!user@127.0.0.1 QUIT :bye";
    EXPECT_EQ(Next(*bob), quit);
    EXPECT_EQ(Next(*carol), quit);
    EXPECT_TRUE(f.WaitForClients(3));
    for (auto* c : {bob.get(), carol.get(), dave.get()}) EXPECT_TRUE(c->Quiet());
  }
}

namespace {

// The lines up to and including the first with the end code; every line
// with the list code is split as client libraries do and its last
// parameter's words collected.
struct ListReply {
  std::vector<std::string> lines;  // with the list code
  std::vector<std::string> params;  // of the first such line, list left out
  std::set<std::string> items;
  bool ended = false;
};

ListReply readList(TestClient& c, const std::string& code, const std::string& end, char separator = ' ') {
  ListReply r;
  for (;;) {
    auto line = c.ReadLine();
    if (!line) return r;
    std::vector<std::string> words;
    std::string_view rest = *line, trailing;
    if (size_t colon = rest.find(" :"); colon != std::string_view::npos) {
      trailing = rest.substr(colon + 2);
      rest = rest.substr(0, colon);
    }
    for (auto w : SplitFields(rest)) words.emplace_back(w);
    if (words.size() > 1 && words[1] == end) {
      r.ended = true;
      return r;
    }
    if (words.size() < 2 || words[1] != code) continue;
    r.lines.push_back(*line);
    words.erase(words.begin(), words.begin() + 2);  // source and code
    if (r.params.empty()) r.params = words;
    EXPECT_EQ(words, r.params) << *line;
    for (auto item : SplitList(trailing, separator)) r.items.emplace(item);
  }
}

std::string padded(const std::string& head, int i, size_t length) {
  std::string s = head + std::to_string(i);
  return s + std::string(length - s.size(), 'x');
}

}  // namespace

// Lists too long for one line go out on as many as needed, each within
// 512 bytes (CR LF included), together holding every item once.
TEST(ListReplies, SplitWithinTheLineLimit) {
  auto cfg = TestConfig();
  cfg->WhoisFeatures.ShowChannels.ToEveryone = true;
  cfg->Limits.MaxChannels = 100;
  ServerFixture f(cfg);
  auto viewer = f.Registered("viewer");
  ASSERT_TRUE(viewer);
  constexpr int kCrowd = 40;
  std::vector<std::unique_ptr<TestClient>> crowd;
  std::set<std::string> nicks{"viewer"};
  auto room = f.registry().GetOrCreateChannel("#crowd");
  room->AddClient(f.registry().GetClient("viewer"), "");
  for (int i = 0; i < kCrowd; ++i) {
    std::string nick = padded("n", i, 30);
    crowd.push_back(f.Registered(nick));
    ASSERT_TRUE(crowd.back()) << nick;
    room->AddClient(f.registry().GetClient(nick), "");
    nicks.insert(nick);
  }
  std::set<std::string> channels;
  auto first = f.registry().GetClient(padded("n", 0, 30));
  for (int i = 0; i < kCrowd; ++i) {
    std::string name = padded("#c", i, 32);
    f.registry().GetOrCreateChannel(name)->AddClient(first, "");
    channels.insert(name);
  }
  channels.insert("#crowd");
  auto within = [](const ListReply& r) {
    for (const auto& line : r.lines) EXPECT_LE(line.size() + 2, 512u) << line;
    return r.lines.size();
  };

  viewer->Send("NAMES #crowd");
  ListReply names = readList(*viewer, "353", "366");
  EXPECT_TRUE(names.ended);
  EXPECT_GT(within(names), 1u);
  EXPECT_EQ(names.params, (std::vector<std::string>{"viewer", "=", "#crowd"}));
  std::set<std::string> named;
  for (const auto& n : names.items) named.insert(n.substr(n.find_first_not_of("~&@%+")));
  EXPECT_EQ(named, nicks);

  viewer->Send("WHOIS " + padded("n", 0, 30));
  ListReply whois = readList(*viewer, "319", "318");
  EXPECT_TRUE(whois.ended);
  EXPECT_GT(within(whois), 1u);
  EXPECT_EQ(whois.params, (std::vector<std::string>{"viewer", padded("n", 0, 30)}));
  EXPECT_EQ(whois.items, channels);

  std::string ison = "ISON";
  for (const auto& n : nicks) ison += " " + n;
  viewer->Send(ison);
  viewer->Send("PING :end");
  ListReply online = readList(*viewer, "303", "PONG");
  EXPECT_GT(within(online), 1u);
  EXPECT_EQ(online.items, nicks);

  std::string monitor;
  for (const auto& n : nicks) monitor += (monitor.empty() ? "MONITOR + " : ",") + n;
  viewer->Send(monitor);
  viewer->Send("PING :end");
  ListReply watched = readList(*viewer, "730", "PONG", ',');
  EXPECT_GT(within(watched), 1u);
  std::set<std::string> masks;
  for (const auto& m : watched.items) masks.insert(m.substr(0, m.find('!')));
  EXPECT_EQ(masks, nicks);
}
