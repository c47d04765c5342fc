// Signals go only to processes that run this program.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include "process_identity.h"

extern char** environ;

using namespace solvane;

namespace {

// A child of this test that runs this program (the forked image) until
// it is signalled.
pid_t forkPausing() {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::pause();
    ::_exit(0);
  }
  return pid;
}

pid_t spawnSleep() {
  char arg0[] = "sleep", arg1[] = "30";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = -1;
  return ::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

bool stillRunning(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

}  // namespace

TEST(ProcessIdentity, SignalsReachOnlyThisProgram) {
  EXPECT_TRUE(RunsThisProgram(::getpid()));
  EXPECT_TRUE(SignalThisProgram(::getpid(), 0));

  pid_t other = spawnSleep();
  ASSERT_GT(other, 0);
  // Running, but another program: nothing is sent to it.
  EXPECT_FALSE(RunsThisProgram(other));
  for (int sig : {0, SIGHUP, SIGTERM, SIGKILL}) EXPECT_FALSE(SignalThisProgram(other, sig)) << sig;
  EXPECT_TRUE(stillRunning(other));
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);

  pid_t same = forkPausing();
  ASSERT_GT(same, 0);
  EXPECT_TRUE(SignalThisProgram(same, 0));
  EXPECT_TRUE(SignalThisProgram(same, SIGTERM));
  int status = 0;
  ASSERT_EQ(::waitpid(same, &status, 0), same);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  // Gone (and reaped): no process to signal.
  EXPECT_FALSE(SignalThisProgram(same, 0));
}

TEST(ProcessIdentity, IdsThatAddressGroupsOrNothingAreRefused) {
  for (int64_t pid : {int64_t{0}, int64_t{-1}, int64_t{-2}, int64_t{INT_MAX} + 1})
    EXPECT_FALSE(SignalThisProgram(pid, 0)) << pid;
}
