// AUTHENTICATE: PLAIN in both payload forms, chunking, abort and the limits.
#include <gtest/gtest.h>

#include <filesystem>

#include "crypt_hash.h"
#include "messaging_support.h"
#include "temp_dir.h"
#include "util/base64.h"

using namespace solvane;
using namespace solvane::testing;

namespace {

// With the account name "long" the PLAIN payload is 1 + 4 + 1 + 600 = 606 bytes, or 808 base64
// characters, so a login to this account has to span several AUTHENTICATE lines.
const std::string kLongPassword(600, 'p');

std::shared_ptr<Config> saslConfig() {
  auto cfg = TestConfig();
  // Most exchanges here run before NICK and USER, so the registration timer must stay well out of
  // their way.
  cfg->Limits.RegistrationTimeout = 1000;
  cfg->SASL = SASLConfig{std::vector<SASLAccount>{
      {"alice", "secret"},
      {"colon", "a:b:c"},
      {"hashed", CryptHash("$6$", "hunter2")},
      {"empty", ""},
      {"", "nameless"},
      {"long", kLongPassword},
  }};
  return cfg;
}

// The separators are appended as char values: a "\0" literal would count as an empty C string and
// add nothing, leaving the three fields run together.
std::string plain(const std::string& authzid, const std::string& authcid, const std::string& password) {
  return EncodeBase64(authzid + '\0' + authcid + '\0' + password);
}

// Runs one exchange: PLAIN, then the credential lines; returns the whole
// answer to the last of them.
std::vector<std::string> exchange(TestClient& c, const std::vector<std::string>& lines) {
  c.Send("AUTHENTICATE PLAIN");
  std::string plus = Next(c);
  // Returning the unexpected line, instead of failing here, lets the caller's comparison print
  // what the server really sent.
  if (plus != "AUTHENTICATE +") return {"no prompt: " + plus};
  // The lines go out without reading in between, so a reply to an earlier chunk also lands in the
  // result and breaks the caller's comparison.
  for (const auto& l : lines) c.Send("AUTHENTICATE " + l);
  return c.Barrier();
}

// The "*" stands where the nickname goes until the client has one; after registration the same
// numerics carry the nick, so these constants fit only unregistered connections.
const std::string kOk = ":Solvane 903 * :SASL authentication successful";
const std::string kFail = ":Solvane 904 * :SASL authentication failed";
const std::vector<std::string> kFailed = {kFail};

// The answer to a successful exchange before NICK and USER.
std::vector<std::string> loggedIn(const std::string& account) {
  // Neither nick nor user is known yet, hence the mask *!*@127.0.0.1. The order matters: 900 names
  // the account before 903 confirms success.
  return {":Solvane 900 * *!*@127.0.0.1 " + account + " :You are now logged in as " + account, kOk};
}

}  // namespace

TEST(Sasl, StatesWithoutAnExchange) {
  ServerFixture f(saslConfig());
  auto c = f.Connect();
  // The steps share one connection and depend on their order. Outside an exchange the parameter is
  // taken as a mechanism name, so even "+" and "alice:secret" draw 908 and 904. Once PLAIN is
  // accepted, "+" with nothing buffered gets no answer, and "*" returns to the idle state, which
  // the final step confirms.
  RunSteps(*c, {
      {"AUTHENTICATE", {":Solvane 461 * AUTHENTICATE :Not enough parameters"}},
      {"AUTHENTICATE EXTERNAL", {":Solvane 908 * PLAIN :are available SASL mechanisms", kFail}},
      {"AUTHENTICATE +", {":Solvane 908 * PLAIN :are available SASL mechanisms", kFail}},
      {"AUTHENTICATE alice:secret", {":Solvane 908 * PLAIN :are available SASL mechanisms", kFail}},
      {"AUTHENTICATE *", {":Solvane 906 * :SASL authentication aborted"}},
      {"AUTHENTICATE plain", {"AUTHENTICATE +"}},
      {"AUTHENTICATE +", {}},  // the exchange stays open
      {"AUTHENTICATE PLAIN", {"AUTHENTICATE +"}},
      {"AUTHENTICATE *", {":Solvane 906 * :SASL authentication aborted"}},
      {"AUTHENTICATE alice:secret", {":Solvane 908 * PLAIN :are available SASL mechanisms", kFail}},
  });
  EXPECT_EQ(f.registry().GetClients().begin()->second->Account(), "");
}

TEST(Sasl, CredentialForms) {
  ServerFixture f(saslConfig());
  // In "::nameless" the protocol's trailing marker takes the first colon, leaving ":nameless",
  // which splits into an empty name and the password "nameless". The two raw payloads with
  // misplaced NULs pass explicit lengths, 12 and 14, because a plain literal would end at its
  // first NUL.
  struct Case {
    std::vector<std::string> lines;
    bool ok;
    // Account expected once registered. It is empty for a failed login but also for the successful
    // nameless one, so it cannot replace the ok flag.
    const char* account;
  } cases[] = {
      {{"alice:secret"}, true, "alice"},
      {{"alice:secret further words"}, true, "alice"},
      {{"colon:a:b:c"}, true, "colon"},         // only the first colon separates
      {{"hashed:hunter2"}, true, "hashed"},     // crypt hashes verify
      {{"::nameless"}, true, ""},               // an empty name (after the trailing colon) is looked up too
      {{"alice:wrong"}, false, ""},
      {{"alice:secre"}, false, ""},
      {{"Alice:secret"}, false, ""},
      {{"alice:"}, false, ""},
      {{"empty:"}, false, ""},                  // an empty stored password opens nothing
      {{"nobody:secret"}, false, ""},
      {{"hashed:" + CryptHash("$6$", "hunter2")}, false, ""},
      {{"EXTERNAL"}, false, ""},                // no colon, and not a PLAIN payload
      {{plain("", "alice", "secret")}, true, "alice"},
      {{plain("alice", "alice", "secret")}, true, "alice"},
      {{plain("", "hashed", "hunter2")}, true, "hashed"},
      {{plain("bob", "alice", "secret")}, false, ""},   // authzid must be empty or the authcid
      {{plain("", "alice", "wrong")}, false, ""},
      {{EncodeBase64(std::string("alice\0secret", 12))}, false, ""},
      {{EncodeBase64(std::string("\0alice\0secret\0", 14))}, false, ""},
      {{"!!!!"}, false, ""},
      {{"YWxpY2U"}, false, ""},  // not canonical base64
  };
  for (const auto& tc : cases) {
    // Each case needs its own connection, since a successful login makes the server refuse another
    // exchange with 907.
    auto c = f.Connect();
    EXPECT_EQ(exchange(*c, tc.lines), tc.ok ? loggedIn(tc.account) : kFailed) << tc.lines[0];
    EXPECT_TRUE(c->Quiet()) << tc.lines[0];
    // Registration has to complete after a failed login too, and the account set before NICK must
    // survive it.
    c->Send("NICK sasluser");
    c->Send("USER u 0 * :r");
    ASSERT_FALSE(c->Expect(":Solvane 376 sasluser .*").empty());
    EXPECT_EQ(f.registry().GetClient("sasluser")->Account(), tc.account) << tc.lines[0];
    c->Send("QUIT");
    EXPECT_TRUE(c->WaitClosed());
    // The next case reuses the nick "sasluser", so the old client must have left the registry
    // first.
    ASSERT_TRUE(f.WaitForClients(0));
  }
}

TEST(Sasl, ChunkedPayloads) {
  ServerFixture f(saslConfig());
  auto c = f.Connect();
  // A payload of exactly 400 characters is ended by "+".
  std::string pw(293, 'q');
  // 1 + 5 + 1 + 293 = 300 bytes encode to exactly 400 characters, with no padding. A full chunk
  // means more may follow, so the server cannot decode yet.
  std::string exact = plain("", "alice", pw);
  ASSERT_EQ(exact.size(), 400u);
  c->Send("AUTHENTICATE PLAIN");
  EXPECT_EQ(Next(*c), "AUTHENTICATE +");
  c->Send("AUTHENTICATE " + exact);
  EXPECT_TRUE(c->Quiet());  // waiting for more
  c->Send("AUTHENTICATE +");
  EXPECT_EQ(Next(*c), kFail);  // decoded, wrong password

  // A chunk followed by "*" aborts; the state is idle again afterwards.
  std::string b64 = plain("", "long", kLongPassword);
  ASSERT_EQ(b64.size(), 808u);
  c->Send("AUTHENTICATE PLAIN");
  EXPECT_EQ(Next(*c), "AUTHENTICATE +");
  c->Send("AUTHENTICATE " + b64.substr(0, 400));
  c->Send("AUTHENTICATE *");
  EXPECT_EQ(Next(*c), ":Solvane 906 * :SASL authentication aborted");
  // Had the abort left the exchange open, this "+" would end the payload and draw only 904. The
  // 908 shows that it was read as a mechanism name.
  c->Send("AUTHENTICATE +");
  EXPECT_EQ(c->Barrier(), (std::vector<std::string>{":Solvane 908 * PLAIN :are available SASL mechanisms", kFail}));

  // The buffer is bounded: the chunk that would pass 4096 bytes fails.
  c->Send("AUTHENTICATE PLAIN");
  EXPECT_EQ(Next(*c), "AUTHENTICATE +");
  // Ten chunks make 4000 characters, still within the bound; the eleventh would bring the buffer
  // to 4400.
  for (int i = 0; i < 10; ++i) c->Send("AUTHENTICATE " + std::string(400, 'A'));
  EXPECT_TRUE(c->Quiet());
  c->Send("AUTHENTICATE " + std::string(400, 'A'));
  EXPECT_EQ(Next(*c), kFail);

  // PLAIN again drops earlier chunks.
  c->Send("AUTHENTICATE PLAIN");
  EXPECT_EQ(Next(*c), "AUTHENTICATE +");
  c->Send("AUTHENTICATE " + std::string(400, 'A'));
  // If the earlier 400 characters were still buffered, they would be decoded together with this
  // payload and the login would fail.
  EXPECT_EQ(exchange(*c, {plain("", "alice", "secret")}), loggedIn("alice"));

  // 606 bytes of payload: 808 base64 characters, sent as 400 + 400 + 8.
  auto d = f.Connect();
  // A second connection is needed because the first is now logged in. The last piece is shorter
  // than 400 characters, so it ends the payload without a closing "+".
  EXPECT_EQ(exchange(*d, {b64.substr(0, 400), b64.substr(400, 400), b64.substr(800)}), loggedIn("long"));
  // Checking the count first keeps the loop below from passing over an empty registry.
  EXPECT_EQ(f.registry().GetClients().size(), 2u);
  for (const auto& [id, client] : f.registry().GetClients()) EXPECT_NE(client->Account(), "");
}

TEST(Sasl, LimitsAndRepeats) {
  ServerFixture f(saslConfig());
  auto c = f.Connect();
  // The first step gets 905, not 908, so length is checked before the mechanism name. After login,
  // 907 likewise comes before the mechanism check, as EXTERNAL shows, while "*" is still answered
  // with 906 and does not log the client out.
  RunSteps(*c, {
      // One line longer than a chunk ends the exchange.
      {"AUTHENTICATE " + std::string(401, 'A'), {":Solvane 905 * :SASL message too long"}},
      {"AUTHENTICATE PLAIN", {"AUTHENTICATE +"}},
      {"AUTHENTICATE " + std::string(401, 'A'), {":Solvane 905 * :SASL message too long"}},
      {"AUTHENTICATE +", {":Solvane 908 * PLAIN :are available SASL mechanisms", kFail}},
      {"AUTHENTICATE PLAIN", {"AUTHENTICATE +"}},
      {"AUTHENTICATE " + plain("", "alice", "secret"), loggedIn("alice")},
      // Logged in: a new exchange is refused and the account stays.
      {"AUTHENTICATE PLAIN", {":Solvane 907 * :You have already authenticated using SASL"}},
      {"AUTHENTICATE EXTERNAL", {":Solvane 907 * :You have already authenticated using SASL"}},
      {"AUTHENTICATE *", {":Solvane 906 * :SASL authentication aborted"}},
  });
  EXPECT_EQ(f.registry().GetClients().begin()->second->Account(), "alice");
  c->Send("NICK known");
  c->Send("USER u 0 * :r");
  ASSERT_FALSE(c->Expect(":Solvane 376 known .*").empty());
}

TEST(Sasl, LoginAfterRegistrationReachesAccountNotifyPeers) {
  ServerFixture f(saslConfig());
  auto late = f.Registered("late");
  auto with = f.Registered("with", "account-notify");
  auto without = f.Registered("without");
  ASSERT_TRUE(late && with && without);
  // "with" shares both channels with "late", so a notice sent per channel would reach it twice.
  // "without" shares one but never asked for account-notify.
  Seat(f, "#a", {"late", "with", "without"});
  Seat(f, "#b", {"late", "with"});
  RunSteps(*late, {
      {"AUTHENTICATE", {":Solvane 461 late AUTHENTICATE :Not enough parameters"}},
      {"AUTHENTICATE PLAIN", {"AUTHENTICATE +"}},
      {"AUTHENTICATE alice:wrong", {":Solvane 904 late :SASL authentication failed"}},
  });
  // Checked before the successful login, so that a notice caused by the failed attempt cannot be
  // mistaken for the real one.
  EXPECT_TRUE(with->Quiet());
  RunSteps(*late, {
      {"AUTHENTICATE PLAIN", {"AUTHENTICATE +"}},
      {"AUTHENTICATE alice:secret",
       {":Solvane 900 late late!user@127.0.0.1 alice :You are now logged in as alice",
        ":Solvane 903 late :SASL authentication successful"}},
      {"AUTHENTICATE PLAIN", {":Solvane 907 late :You have already authenticated using SASL"}},
  });
  EXPECT_EQ(Next(*with), ":late!user@127.0.0.1 ACCOUNT alice");  // once, for two shared channels
  EXPECT_TRUE(with->Quiet());
  EXPECT_TRUE(without->Quiet());
  EXPECT_EQ(f.registry().GetClient("late")->Account(), "alice");
}

TEST(Sasl, AccountTableComesFromTheCurrentConfiguration) {
  TempDir dir;
  auto cwd = std::filesystem::current_path();
  // The reload reads its file from the working directory, so the test moves into a temporary one
  // before saving a configuration there.
  std::filesystem::current_path(dir.Path());
  {
    auto none = TestConfig();
    ServerFixture f(none);  // no sasl group at all
    auto c = f.Connect();
    // Without any accounts PLAIN is still offered and prompts as usual; only the credentials are
    // refused.
    EXPECT_EQ(exchange(*c, {"alice:secret"}), kFailed);
    auto cfg = saslConfig();
    cfg->SASL->Accounts = std::vector<SASLAccount>{{"newbie", "fresh"}};
    ASSERT_EQ(SaveReloadConfig(*cfg), "");
    // The call returns an error if there is one, so a false result means the reload succeeded.
    ASSERT_FALSE(f.server().ReloadConfig());
    EXPECT_EQ(exchange(*c, {"alice:secret"}), kFailed);
    // This connection was opened before the reload, so its login shows that accounts are looked up
    // in the configuration in force at that moment, not one kept from connect time.
    EXPECT_EQ(exchange(*c, {"newbie:fresh"}), loggedIn("newbie"));
  }
  // The working directory belongs to the whole process; it is restored after the inner block has
  // ended the server and before the temporary directory object goes away.
  std::filesystem::current_path(cwd);
}
