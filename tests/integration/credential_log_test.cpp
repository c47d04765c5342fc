// Credentials sent with OPER, AUTHENTICATE and PASS never reach the log,
// whatever white space, tag prefix or source prefix carries them.
#include <gtest/gtest.h>

#include "channel_helpers.h"
#include "client.h"
#include "log_capture.h"
#include "oper_fixture.h"
#include "server_fixture.h"

using namespace solvane;
using namespace solvane::testing;

// One registered client sends the whole table and then a PING as a barrier. The replies show how
// each line was parsed, and the operator flag shows that the last OPER carried a password the
// server accepted. The log is read after that, when the server has handled all the lines.
TEST(CredentialLog, SecretsStayOutOfTheLogInEveryForm) {
  LogCapture log;
  ServerFixture f(OperTestConfig());
  auto c = f.Registered("eve");
  ASSERT_TRUE(c);
  struct Case {
    std::string line;
    std::vector<std::string> replies;  // the first lines answered
    std::string logged;  // the received line as the log shows it
  } cases[] = {
      {"OPER\xC2\xA0op\xC2\xA0wrong-nbsp", {":Solvane 464 eve :Password incorrect"}, "OPER"},
      {"OPER\xE3\x80\x80op\xE3\x80\x80wrong-ideographic", {":Solvane 464 eve :Password incorrect"}, "OPER"},
      {"@time=x OPER\top\twrong-tagged", {":Solvane 464 eve :Password incorrect"}, "@time=x OPER"},
      {":me OPER op wrong-prefixed", {":Solvane 421 eve :ME :Unknown command"}, ":me OPER"},
      {"PASS wrong-pass", {":Solvane 421 eve PASS :Unknown command"}, "PASS"},
      {"AUTHENTICATE d3Jvbmc=",
       {":Solvane 908 eve PLAIN :are available SASL mechanisms", ":Solvane 904 eve :SASL authentication failed"},
       "AUTHENTICATE"},
      {"OPER\vop\vsecret", {":Solvane 381 eve :You are now an IRC operator"}, "OPER"},
  };
  for (const auto& tc : cases) {
    c->Send(tc.line);
    for (const auto& reply : tc.replies) EXPECT_EQ(c->ReadLine().value_or("<none>"), reply) << tc.line;
  }
  // The login's own lines, then nothing but the barrier's answer.
  ASSERT_EQ(ReadLines(*c, 3).size(), 3u);
  // LinesUntil also returns the lines before the PONG, so a reply beyond those listed would show
  // up here.
  c->Send("PING :barrier");
  EXPECT_EQ(c->LinesUntil(":Solvane PONG Solvane :barrier"),
            std::vector<std::string>{":Solvane PONG Solvane :barrier"});
  EXPECT_TRUE(f.registry().GetClient("eve")->IsOper());

  std::vector<std::string> received;
  for (const auto& m : log.Messages())
    if (m.rfind("Client 127.0.0.1: ", 0) == 0) received.push_back(m.substr(18));
  // Seven cases and the PING make 8. With fewer lines, the iterator arithmetic below would start
  // before the vector's beginning.
  ASSERT_GE(received.size(), std::size(cases) + 1);
  std::vector<std::string> want;
  for (const auto& tc : cases) want.push_back(tc.logged);
  want.push_back("PING :barrier");
  EXPECT_EQ(std::vector<std::string>(received.end() - static_cast<long>(want.size()), received.end()), want);
  std::string text = log.Text();
  // "wrong-" is common to the five rejected passwords, so one search covers them all.
  for (const char* secret : {"wrong-", "secret", "d3Jvbmc="}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}
