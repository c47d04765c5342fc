// CAP: listing, requesting and the registration hold.
#include <gtest/gtest.h>

#include "capabilities.h"
#include "client.h"
#include "server_fixture.h"

using namespace solvane;
using namespace solvane::testing;

namespace {

// Compared as one whole string, so the order counts as well as the names; a new capability has to
// be added to both constants at the same place.
const std::string kOffered =
    "away-notify chghost invite-notify multi-prefix userhost-in-names server-time message-tags account-tag "
    "account-notify sasl cap-notify echo-message extended-join setname batch labeled-response extended-monitor";
// What a client asking with version 302 sees. Only sasl carries a value.
const std::string kOfferedValues =
    "away-notify chghost invite-notify multi-prefix userhost-in-names server-time message-tags account-tag "
    "account-notify sasl=PLAIN cap-notify echo-message extended-join setname batch labeled-response extended-monitor";

}  // namespace

TEST(Cap, LsInAnyCaseAndWithVersion) {
  ServerFixture f;
  auto c = f.Connect();
  for (const char* line : {"cap ls", "CAP LS", "CAP LS 301"}) {
    c->Send(line);
    EXPECT_EQ(c->ReadLine().value_or("<none>"), ":Solvane CAP * LS :" + kOffered) << line;
  }
  // An empty list shows that none of the three LS forms above, 301 included, turned a capability
  // on.
  c->Send("CAP LIST");
  EXPECT_EQ(c->ReadLine().value_or("<none>"), ":Solvane CAP * LIST :");
  // 302 and later list values and turn cap-notify on by themselves.
  c->Send("NICK nick1");
  // NICK has no reply of its own: the next line read is already the LS answer, now with nick1
  // where the asterisk was.
  c->Send("CAP LS 302");
  EXPECT_EQ(c->ReadLine().value_or("<none>"), ":Solvane CAP nick1 LS :" + kOfferedValues);
  c->Send("CAP LIST");
  EXPECT_EQ(c->ReadLine().value_or("<none>"), ":Solvane CAP nick1 LIST :cap-notify");
  EXPECT_TRUE(c->Quiet());
}

TEST(Cap, LongListsSplitWithAContinuationMark) {
  struct Case {
    std::vector<std::string> items;
    size_t budget;
    std::vector<std::string> runs;
  } cases[] = {
      {{}, 10, {""}},
      {{"a", "bb", "ccc"}, 10, {"a bb ccc"}},
      {{"a", "bb", "ccc"}, 8, {"a bb ccc"}},
      {{"a", "bb", "ccc"}, 7, {"a bb", "ccc"}},
      {{"toolongname", "x"}, 4, {"toolongname", "x"}},
      {{"aa", "bb", "cc", "dd"}, 5, {"aa bb", "cc dd"}},
  };
  // The budget counts the joining spaces: "a bb ccc" is 8 bytes, so it fits in 8 and splits at 7
  // into "a bb" and "ccc". A word longer than the budget gets a run to itself, and an empty list
  // still gives one empty run.
  for (const auto& tc : cases) EXPECT_EQ(PackWords(tc.items, tc.budget), tc.runs) << tc.budget;
}

// All rows run on one connection, so their order matters: the last LIST shows what the earlier
// requests left. server-time and sasl are each turned on and off again, leaving multi-prefix and
// account-tag. The row with a double space shows that the reply is rebuilt from the words, with a
// repeated name kept.
TEST(Cap, RequestsAreAllOrNothing) {
  auto cfg = TestConfig();
  cfg->Limits.RegistrationTimeout = 1000;  // the silent windows below add up
  ServerFixture f(cfg);
  auto c = f.Connect();
  struct Case {
    const char* line;
    const char* reply;  // nullptr: no reply at all
  } cases[] = {
      // Before NICK the nick field reads "*", as clients expect.
      {"CAP LIST", ":Solvane CAP * LIST :"},
      {"CAP REQ :server-time multi-prefix", ":Solvane CAP * ACK :server-time multi-prefix"},
      {"CAP REQ :foo", ":Solvane CAP * NAK :foo"},
      {"CAP REQ :foo account-tag", ":Solvane CAP * NAK :foo account-tag"},
      {"CAP REQ :-server-time", ":Solvane CAP * ACK :-server-time"},
      {"CAP REQ :Server-Time", ":Solvane CAP * NAK :Server-Time"},
      {"CAP REQ :-foo", ":Solvane CAP * NAK :-foo"},
      {"CAP REQ :- sasl", ":Solvane CAP * NAK :- sasl"},
      {"CAP REQ", nullptr},
      {"CAP REQ sasl  sasl", ":Solvane CAP * ACK :sasl sasl"},
      {"CAP REQ :account-tag -sasl", ":Solvane CAP * ACK :account-tag -sasl"},
      {"CAP", nullptr},
      {"CAP FOO bar", ":Solvane 410 * FOO :Invalid CAP command"},
      {"CAP LIST", ":Solvane CAP * LIST :multi-prefix account-tag"},
  };
  for (const auto& tc : cases) {
    c->Send(tc.line);
    if (tc.reply)
      EXPECT_EQ(c->ReadLine().value_or("<none>"), tc.reply) << tc.line;
    else
      EXPECT_TRUE(c->Quiet()) << tc.line;
  }
  // The accepted requests hold registration back, so Register could not finish without this END.
  c->Send("CAP END");
  ASSERT_TRUE(c->Register("capper"));
  c->Send("CAP REQ :chghost");
  EXPECT_EQ(c->ReadLine().value_or("<none>"), ":Solvane CAP capper ACK :chghost");
  c->Send("CAP LIST");
  // chghost was requested last but is listed first: the list follows the order of kOffered, not
  // the order of the requests.
  EXPECT_EQ(c->ReadLine().value_or("<none>"), ":Solvane CAP capper LIST :chghost multi-prefix account-tag");
  // Checks the server's own record of the client too, so that the reply text alone is not taken as
  // proof.
  auto client = f.registry().GetClient("capper");
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->HasCapability("account-tag"));
  EXPECT_FALSE(client->HasCapability("server-time"));
}
TEST(Cap, LsHoldsRegistrationUntilEnd) {
  ServerFixture f;
  auto c = f.Connect();
  c->Send("CAP LS 302");
  ASSERT_FALSE(c->ReadLine().value_or("").empty());
  c->Send("NICK held");
  c->Send("USER u 0 * :r");
  c->Send("CAP REQ :server-time");  // REQ and LIST neither start nor end it
  EXPECT_EQ(c->ReadLine().value_or("<none>"), ":Solvane CAP held ACK :server-time");
  c->Send("CAP LIST");
  EXPECT_EQ(c->ReadLine().value_or("<none>"), ":Solvane CAP held LIST :server-time cap-notify");
  // NICK and USER are both in by now, so silence here means the hold is what keeps the welcome
  // back.
  EXPECT_TRUE(c->Quiet());
  c->Send("CAP END");
  EXPECT_EQ(c->ReadLine().value_or("<none>"), ":Solvane 001 held :Welcome to Veldara, held!u@127.0.0.1");
  // Reading on to the end of the MOTD clears the welcome lines, so the last Quiet can only catch a
  // reply to the second END.
  EXPECT_FALSE(c->Expect(":Solvane 376 held :End of /MOTD command").empty());
  c->Send("CAP END");  // nothing more to release
  EXPECT_TRUE(c->Quiet());
}

TEST(Cap, EndFirstLetsNickAndUserRegister) {
  ServerFixture f;
  auto c = f.Connect();
  // With no hold to release, END is silent and does not get in the way of the registration that
  // follows.
  c->Send("CAP END");
  EXPECT_TRUE(c->Quiet());
  c->Send("NICK early");
  EXPECT_TRUE(c->Quiet());
  c->Send("USER u 0 * :r");
  EXPECT_EQ(c->ReadLine().value_or("<none>"), ":Solvane 001 early :Welcome to Veldara, early!u@127.0.0.1");
  // A request before registration holds it too; one after it does not.
  auto d = f.Connect();
  d->Send("CAP REQ :multi-prefix");
  EXPECT_EQ(d->ReadLine().value_or("<none>"), ":Solvane CAP * ACK :multi-prefix");
  d->Send("NICK direct");
  d->Send("USER u 0 * :r");
  // Without the hold, USER would have brought the welcome here, as it did for the first client.
  EXPECT_TRUE(d->Quiet());
  d->Send("CAP END");
  EXPECT_FALSE(d->Expect(":Solvane 376 direct :End of /MOTD command").empty());
  d->Send("CAP REQ :account-tag");
  EXPECT_EQ(d->ReadLine().value_or("<none>"), ":Solvane CAP direct ACK :account-tag");
  d->Send("CAP LS");
  EXPECT_EQ(d->ReadLine().value_or("<none>"), ":Solvane CAP direct LS :" + kOffered);
  // A message to its own nick comes back only if the client still counts as registered, so neither
  // the late REQ nor the late LS has put it on hold again.
  d->Send("PRIVMSG direct :still registered");
  EXPECT_EQ(d->ReadLine().value_or("<none>"), ":direct!u@127.0.0.1 PRIVMSG direct :still registered");
}
