// DIE ends a real server process with status 0, also when a signal
// follows it.
#include <signal.h>

#include "solvane_fixture.h"
#include "test_client.h"

namespace solvane::testing {
namespace {

using DieProcessTest = SolvaneTest;

// Registers, logs in with the default operator entry and sends DIE.
void die(uint16_t port, const std::string& nick) {
  TestClient c(port);
  ASSERT_TRUE(c.Connected());
  ASSERT_TRUE(c.Register(nick));
  c.Send("OPER admin pumpkins");
  ASSERT_NE(c.Expect(":Solvane 381 " + nick + " :You are now an IRC operator", 5s), "");
  c.Send("DIE");
  EXPECT_NE(c.Expect(":Solvane NOTICE \\* :\\*\\*\\* Server shutting down by " + nick), "");
  EXPECT_NE(c.Expect("ERROR :Server shutdown", 5s), "");
}

TEST_F(DieProcessTest, DieEndsTheProcessWithStatusZero) {
  uint16_t port = FreePort();
  WriteConfig(port);
  auto server = StartServer(port);
  die(port, "boss");
  ProcessResult r = server->Wait(15s);
  // An AddressSanitizer build runs LeakSanitizer's check on the way out.
  EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err.substr(r.err.find("LeakSanitizer"), 2000);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(HasLogLine(r.err, "Initiating graceful shutdown...")) << r.err;
  EXPECT_TRUE(HasLogLine(r.err, "Server shutdown complete")) << r.err;
  EXPECT_FALSE(PidFileExists());
}

TEST_F(DieProcessTest, DieThenTerminateStillEndsWithStatusZero) {
  uint16_t port = FreePort();
  WriteConfig(port);
  auto server = StartServer(port);
  TestClient c(port);
  ASSERT_TRUE(c.Register("boss"));
  c.Send("OPER admin pumpkins");
  ASSERT_NE(c.Expect(":Solvane 381 boss :You are now an IRC operator", 5s), "");
  c.Send("DIE");
  ASSERT_NE(c.Expect(":Solvane NOTICE \\* :\\*\\*\\* Server shutting down by boss"), "");
  server->Signal(SIGTERM);
  ProcessResult r = server->Wait(15s);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(PidFileExists());
}

}  // namespace
}  // namespace solvane::testing
