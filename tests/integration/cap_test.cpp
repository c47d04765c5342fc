// CAP: listing, requesting and the registration hold.
#include <gtest/gtest.h>

#include "client.h"
#include "server_fixture.h"

using namespace solvane;
using namespace solvane::testing;

namespace {

const std::string kOffered =
    "away-notify chghost invite-notify multi-prefix userhost-in-names server-time message-tags account-tag "
    "account-notify sasl";

}  // namespace

TEST(Cap, LsInAnyCaseAndWithVersion) {
  ServerFixture f;
  auto c = f.Connect();
  for (const char* line : {"CAP LS 302", "cap ls", "CAP LS"}) {
    c->Send(line);
    EXPECT_EQ(c->ReadLine().value_or("<none>"), ":Solvane CAP * LS :" + kOffered) << line;
  }
  c->Send("NICK nick1");
  c->Send("CAP LS");
  EXPECT_EQ(c->ReadLine().value_or("<none>"), ":Solvane CAP * LS :" + kOffered);  // always "*"
  EXPECT_TRUE(c->Quiet());
}

TEST(Cap, RequestsAcknowledgeOfferedNamesInOrder) {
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
      {"CAP REQ :foo", nullptr},
      {"CAP REQ :foo account-tag", ":Solvane CAP * ACK :account-tag"},
      {"CAP REQ :-server-time", nullptr},
      {"CAP REQ :Server-Time", nullptr},
      {"CAP REQ", nullptr},
      {"CAP REQ sasl  sasl", ":Solvane CAP * ACK :sasl sasl"},
      {"CAP", nullptr},
      {"CAP FOO bar", nullptr},
      {"CAP LIST", ":Solvane CAP * LIST :multi-prefix server-time account-tag sasl"},
  };
  for (const auto& tc : cases) {
    c->Send(tc.line);
    if (tc.reply)
      EXPECT_EQ(c->ReadLine().value_or("<none>"), tc.reply) << tc.line;
    else
      EXPECT_TRUE(c->Quiet()) << tc.line;
  }
  ASSERT_TRUE(c->Register("capper"));
  c->Send("CAP REQ :chghost");
  EXPECT_EQ(c->ReadLine().value_or("<none>"), ":Solvane CAP capper ACK :chghost");
  c->Send("CAP LIST");
  EXPECT_EQ(c->ReadLine().value_or("<none>"), ":Solvane CAP capper LIST :chghost multi-prefix server-time account-tag sasl");
  auto client = f.registry().GetClient("capper");
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->HasCapability("server-time"));
  EXPECT_FALSE(client->HasCapability("away-notify"));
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
  EXPECT_EQ(c->ReadLine().value_or("<none>"), ":Solvane CAP held LIST :server-time");
  EXPECT_TRUE(c->Quiet());
  c->Send("CAP END");
  EXPECT_EQ(c->ReadLine().value_or("<none>"), ":Solvane 001 held Welcome to Veldara, held!u@127.0.0.1");
  EXPECT_FALSE(c->Expect(":Solvane 376 held End of /MOTD command").empty());
  c->Send("CAP END");  // nothing more to release
  EXPECT_TRUE(c->Quiet());
}

TEST(Cap, EndFirstLetsNickAndUserRegister) {
  ServerFixture f;
  auto c = f.Connect();
  c->Send("CAP END");
  EXPECT_TRUE(c->Quiet());
  c->Send("NICK early");
  EXPECT_TRUE(c->Quiet());
  c->Send("USER u 0 * :r");
  EXPECT_EQ(c->ReadLine().value_or("<none>"), ":Solvane 001 early Welcome to Veldara, early!u@127.0.0.1");
  // Without LS there is no hold at all.
  auto d = f.Connect();
  d->Send("CAP REQ :server-time");
  EXPECT_EQ(d->ReadLine().value_or("<none>"), ":Solvane CAP * ACK :server-time");
  EXPECT_TRUE(d->Register("direct"));
}
