// The wire format as libraries and bots write it: trailing parameters
// introduced by ':' anywhere, and free text relayed exactly as sent.
#include <gtest/gtest.h>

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
      {alice.get(), "NOTICE #c :two  spaces", ":alice!user@127.0.0.1 NOTICE #c :two  spaces"},
      {alice.get(), "TOPIC #c :two  spaces", ":alice!user@127.0.0.1 TOPIC #c :two  spaces"},
      {dave.get(), "PART #c :two  spaces", ":dave!user@127.0.0.1 PART #c :two  spaces"},
      {alice.get(), "KICK #c carol :two  spaces", ":alice!user@127.0.0.1 KICK #c carol :two  spaces"},
      {alice.get(), "QUIT :two  spaces", ":alice!user@127.0.0.1 QUIT :two  spaces"},
  };
  for (const auto& c : cases) {
    c.who->Send(c.line);
    EXPECT_EQ(bob->Expect(R"(:\S+ [A-Z]+ .*)"), c.seen) << c.line;
  }
  EXPECT_TRUE(bob->Quiet());
  EXPECT_EQ(f.registry().GetChannel("#c")->Topic(), "two  spaces");

  // An away text comes back whole in 301.
  carol->Send("AWAY :gone  fishing");
  EXPECT_NE(carol->Expect(R"(:Solvane 306 .*)"), "");
  bob->Send("PRIVMSG carol :hi");
  EXPECT_EQ(bob->Expect(R"(:Solvane 301 .*)"), ":Solvane 301 bob carol :gone  fishing");
}
