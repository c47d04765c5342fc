// The server runs one event loop thread for each CPU it may use, as its
// affinity mask (taskset here) says, not one for each CPU of the machine.
#include <sched.h>
#include <signal.h>

#include <fstream>

#include "solvane_fixture.h"
#include "test_client.h"

namespace solvane::testing {
namespace {

int threadCount(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

class WorkerThreadsTest : public SolvaneTest {
 protected:
  // The server's thread count, pinned to the CPUs listed.
  int threadsPinnedTo(const std::string& cpus) {
    uint16_t port = FreePort();
    auto server = StartServer(port, {"-port", std::to_string(port)}, {"taskset", "-c", cpus});
    // The server accepts only once all its workers run.
    TestClient c(port);
    EXPECT_TRUE(c.Register("probe"));
    int threads = threadCount(server->Pid());
    server->Signal(SIGTERM);
    EXPECT_TRUE(server->Wait(10s).exited);
    return threads;
  }
};

TEST_F(WorkerThreadsTest, WorkersFollowTheAffinityMask) {
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE && allowed.size() < 3; ++cpu)
    if (CPU_ISSET(cpu, &mine)) allowed.push_back(cpu);
  if (allowed.size() < 3) GTEST_SKIP() << "needs three usable CPUs";
  std::string one = std::to_string(allowed[0]);
  std::string three = one + "," + std::to_string(allowed[1]) + "," + std::to_string(allowed[2]);

  // One event loop for each CPU: one on one, three on three.
  int onOne = threadsPinnedTo(one);
  int onThree = threadsPinnedTo(three);
  ASSERT_GT(onOne, 0);
  EXPECT_EQ(onThree - onOne, 2) << "threads on one CPU " << onOne << ", on three " << onThree;
}

}  // namespace
}  // namespace solvane::testing
