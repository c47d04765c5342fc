// Lines the server logged just before it ends still reach standard error,
// all of them and in order.
#include <signal.h>

#include "solvane_fixture.h"
#include "test_client.h"

namespace solvane::testing {
namespace {

using LogFlushTest = SolvaneTest;

TEST_F(LogFlushTest, EveryLineLoggedBeforeSigtermIsWritten) {
  constexpr int kLines = 50;  // under the flood limit of 60 lines in 10 s
  uint16_t port = FreePort();
  WriteConfig(port);
  auto server = StartServer(port);
  TestClient c(port);
  ASSERT_TRUE(c.Register("flood"));
  for (int i = 0; i < kLines; ++i) c.Send("PING :flush-" + std::to_string(i));
  std::string last = ":Solvane PONG Solvane :flush-" + std::to_string(kLines - 1);
  auto answers = c.LinesUntil(last, 10s);
  ASSERT_FALSE(answers.empty());
  ASSERT_EQ(answers.back(), last);
  server->Signal(SIGTERM);
  ProcessResult r = server->Wait(15s);
  EXPECT_TRUE(r.exited);
  std::vector<std::string> logged, want;
  for (const auto& m : LogMessages(r.err))
    if (m.rfind("Client 127.0.0.1: PING :flush-", 0) == 0) logged.push_back(m.substr(30));
  for (int i = 0; i < kLines; ++i) want.push_back(std::to_string(i));
  EXPECT_EQ(logged, want) << r.err;
  EXPECT_TRUE(HasLogLine(r.err, "Graceful shutdown completed")) << r.err;
}

}  // namespace
}  // namespace solvane::testing
