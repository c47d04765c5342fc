// A real server process: start-up, its configuration file, the signals it
// handles and the control commands that drive it.
#include <arpa/inet.h>
#include <sched.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "solvane_fixture.h"
#include "test_client.h"

namespace solvane::testing {
namespace {

using ServerProcessTest = SolvaneTest;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(ServerProcessTest, StartsWithDefaultsOverStalePidFileAndStopsOnSigterm) {
  dir.Write("solvane.pid", std::to_string(DeadPid(dir.Path())));
  uint16_t port = FreePort();
  auto server = StartServer(port, {"-port", std::to_string(port), "-verbose"});
  std::string p = std::to_string(port);
  EXPECT_TRUE(server->WaitForStdout("Starting", 5s));
  EXPECT_EQ(server->Stdout(), "Port overridden to " + p + "\nStarting Solvane 1.0.0 on localhost:" + p + "\n");
  // The log is written in batches, after standard output's line.
  EXPECT_TRUE(server->WaitForStderr("Configuration validated successfully", 5s));
  std::string log = server->Stderr();
  EXPECT_TRUE(HasLogLineStarting(log, "Failed to load config from config.json, using defaults: "
                                      "failed to read config file: ")) << log;
  EXPECT_TRUE(HasLogLine(log, "Configuration validated successfully")) << log;

  // The defaults were written; -port overrides this run only.
  ConfigResult written = LoadConfig(dir.File("config.json"));
  ASSERT_EQ(written.error, "");
  auto defaults = DefaultConfig();
  EXPECT_EQ(written.config->Server.Listen.Port, defaults->Server.Listen.Port);
  EXPECT_EQ(written.config->Server.Name, defaults->Server.Name);

  EXPECT_EQ(PidFile(), std::to_string(server->Pid()));
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(std::filesystem::status(dir.File("solvane.pid")).permissions(),
            static_cast<std::filesystem::perms>(0644 & ~mask));

  server->Signal(SIGTERM);
  ProcessResult r = server->Wait(15s);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(HasLogLine(r.err, "Shutting down server...")) << r.err;
  EXPECT_TRUE(HasLogLine(r.err, "Graceful shutdown completed")) << r.err;
  EXPECT_LT(r.err.find("Shutting down server..."), r.err.find("Graceful shutdown completed"));
  EXPECT_FALSE(PidFileExists());
}

TEST_F(ServerProcessTest, MalformedConfigFileIsLeftAloneAndDefaultsUsed) {
  const std::string broken = "{\"server\": {\"name\": ";
  dir.Write("broken.json", broken);
  uint16_t port = FreePort();
  auto server = StartServer(port, {"-config", "broken.json", "-port", std::to_string(port)});
  EXPECT_TRUE(server->WaitForStderr("Failed to load config from broken.json", 5s));
  EXPECT_TRUE(HasLogLineStarting(server->Stderr(), "Failed to load config from broken.json, using "
                                                   "defaults: failed to parse config file: "))
      << server->Stderr();
  EXPECT_EQ(dir.Read("broken.json"), broken);
  EXPECT_FALSE(std::filesystem::exists(dir.File("config.json")));
}

TEST_F(ServerProcessTest, ValidationFailureIsFatalBeforeThePidFile) {
  dir.Write("config.json", "{}");
  ProcessResult r = Run({"start", "-port", "7000", "-verbose"});
  EXPECT_EQ(r.status, 1);
  // Standard output is complete even though a fatal log ended the process.
  EXPECT_EQ(r.out, "Port overridden to 7000\n");
  EXPECT_TRUE(HasLogLine(r.err, "Configuration validation failed: server name cannot be empty")) << r.err;
  EXPECT_FALSE(HasLogLine(r.err, "Configuration validated successfully"));
  EXPECT_FALSE(PidFileExists());
  EXPECT_EQ(dir.Read("config.json"), "{}");
}

TEST_F(ServerProcessTest, ListenFailureRemovesThePidFile) {
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  WriteConfig(ntohs(addr.sin_port));

  ProcessResult r = Run({"start"});
  ::close(holder);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(HasLogLineStarting(r.err, "Failed to start server: failed to listen on ")) << r.err;
  EXPECT_FALSE(PidFileExists());
}

TEST_F(ServerProcessTest, ControlCommandsDriveARunningServer) {
  uint16_t port = FreePort();
  WriteConfig(port, "custom.json");
  // Parsing stops at "extra", so -debug is not seen.
  auto server = StartServer(port, {"-config", "custom.json", "extra", "-debug"});
  const std::string pid = std::to_string(server->Pid());

  EXPECT_EQ(Run({"status"}).out, "Solvane is running (PID: " + pid + ")\n");
  ProcessResult second = Run({"start"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "Solvane is already running\n");
  EXPECT_EQ(PidFile(), pid);

  // The reload reads config.json whatever -config said: missing at first.
  EXPECT_EQ(Run({"reload"}).out, "Configuration reload signal sent\n");
  EXPECT_TRUE(server->WaitForStderr("Failed to reload configuration: failed to load config: ", 5s))
      << server->Stderr();
  WriteConfig(port);
  EXPECT_EQ(Run({"reload"}).out, "Configuration reload signal sent\n");
  EXPECT_TRUE(WaitUntil(
      [&] { return Count(server->Stderr(), "Received SIGHUP, reloading configuration...") == 2; }, 5s));
  EXPECT_TRUE(CanConnect(port));

  ProcessResult stop = Run({"stop"}, 15s);
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(stop.out, "Solvane stopped\n");
  ProcessResult r = server->Wait(5s);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(PidFileExists());
  EXPECT_EQ(Count(r.err, "Failed to reload configuration"), 1u) << r.err;
  EXPECT_FALSE(HasLogLine(r.err, "Debug mode enabled - will log all IRC messages"));
}

TEST_F(ServerProcessTest, PidFileOfAnotherProgramIsStale) {
  // The PID a crashed server left behind now belongs to something else.
  Process other({"sleep", "30"}, dir.Path());
  dir.Write("solvane.pid", std::to_string(other.Pid()));
  EXPECT_EQ(Run({"reload"}).out, "Failed to reload configuration\n");
  uint16_t port = FreePort();
  WriteConfig(port);
  auto server = StartServer(port);
  EXPECT_EQ(PidFile(), std::to_string(server->Pid()));
  EXPECT_EQ(Run({"stop"}, 15s).out, "Solvane stopped\n");
  EXPECT_EQ(server->Wait(5s).status, 0);
  EXPECT_TRUE(other.Running());
}

TEST_F(ServerProcessTest, ControlCommandsReachAServerWhoseBinaryWasReplaced) {
  // An upgrade in place: the running server's executable is then the
  // removed old file at the same path.
  std::filesystem::create_directory(dir.Path() / "bin");
  const std::string program = dir.File("bin/solvane");
  std::filesystem::copy_file(SOLVANE_BINARY, program);
  uint16_t port = FreePort();
  WriteConfig(port);
  Process server({program, "start"}, dir.Path());
  const std::string pid = std::to_string(server.Pid());
  ASSERT_TRUE(WaitUntil([&] { return PidFileExists() && PidFile() == pid && CanConnect(port); }, 10s))
      << server.Stderr();
  std::filesystem::copy_file(SOLVANE_BINARY, program + ".new");
  std::filesystem::rename(program + ".new", program);

  EXPECT_EQ(RunProcess({program, "status"}, dir.Path()).out, "Solvane is running (PID: " + pid + ")\n");
  EXPECT_EQ(RunProcess({program, "reload"}, dir.Path()).out, "Configuration reload signal sent\n");
  EXPECT_TRUE(server.WaitForStderr("Received SIGHUP, reloading configuration...", 5s));
  // Another binary at another path is another program.
  EXPECT_EQ(Run({"status"}).out, "Solvane is not running\n");
  EXPECT_EQ(RunProcess({program, "stop"}, dir.Path(), 15s).out, "Solvane stopped\n");
  EXPECT_EQ(server.Wait(5s).status, 0);
}

TEST_F(ServerProcessTest, SecondInterruptForcesImmediateExit) {
  uint16_t port = FreePort();
  WriteConfig(port);
  auto server = StartServer(port, {"-debug"});
  EXPECT_TRUE(server->WaitForStderr("Debug mode enabled - will log all IRC messages", 5s));
  server->Signal(SIGINT);
  ASSERT_TRUE(server->WaitForStderr("Shutting down server...", 5s));
  auto sent = std::chrono::steady_clock::now();
  server->Signal(SIGINT);
  ProcessResult r = server->Wait(5s);
  // Well before the shutdown's grace period could have run out.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 1500ms);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(HasLogLine(r.err, "Received second interrupt signal, forcing immediate shutdown...")) << r.err;
  EXPECT_FALSE(HasLogLine(r.err, "Graceful shutdown completed"));
  EXPECT_FALSE(PidFileExists());
}

TEST_F(ServerProcessTest, DaemonStartsInTheBackground) {
  // Become the daemon's parent once its launcher exits, so it can be reaped.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  uint16_t configured = FreePort(), port = FreePort();
  while (port == configured) port = FreePort();
  WriteConfig(configured, "d.json");
  const std::string p = std::to_string(port);
  Process launcher(Command({"start", "-daemon", "-config", "d.json", "-port", p}), dir.Path());
  ProcessResult r = launcher.Wait(10s);
  EXPECT_EQ(r.status, 0);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.out, m, std::regex(
      "Port overridden to " + p + "\nSolvane started as daemon \\(PID: (\\d+)\\)\n"))) << r.out;
  pid_t daemon = std::stoi(m[1]);
  EXPECT_NE(daemon, launcher.Pid());

  const std::string running = "Solvane is running (PID: " + std::to_string(daemon) + ")\n";
  EXPECT_TRUE(WaitUntil([&] { return Run({"status"}).out == running; }, 10s));
  EXPECT_TRUE(WaitUntil([&] { return CanConnect(port); }, 5s));
  EXPECT_FALSE(CanConnect(configured));

  EXPECT_EQ(Run({"stop"}, 15s).out, "Solvane stopped\n");
  int status = 0;
  EXPECT_TRUE(WaitUntil([&] { return ::waitpid(daemon, &status, WNOHANG) == daemon; }, 5s));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(PidFileExists());
}

TEST_F(ServerProcessTest, StopKillsAServerThatIgnoresTerm) {
  // A stopped server, like a hung one, leaves SIGTERM pending.
  uint16_t port = FreePort();
  WriteConfig(port);
  auto stubborn = StartServer(port);
  stubborn->Signal(SIGSTOP);

  auto began = std::chrono::steady_clock::now();
  ProcessResult stop = Run({"stop"}, 15s);
  auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(stop.out, "Solvane force stopped\n");
  EXPECT_GE(took, 4500ms);  // ten checks, 500 ms apart
  EXPECT_FALSE(PidFileExists());
  ProcessResult killed = stubborn->Wait(5s);
  EXPECT_FALSE(killed.timedOut);
  EXPECT_EQ(killed.signal, SIGKILL);
}

// User plus system CPU time of a process, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  // After the name: state is field 3, utime field 14, stime field 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// The soft and hard open-file limits of a process, as /proc shows them.
std::string OpenFileLimits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::regex row(R"(Max open files\s+(\S+)\s+(\S+)\s+files)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, row)) return std::string(m[1]) + " " + std::string(m[2]);
  }
  return "";
}

TEST_F(ServerProcessTest, OutOfDescriptorsPausesAcceptsAndRecovers) {
#if defined(__SANITIZE_ADDRESS__)
  // UBSan's vptr check tests memory through a pipe, which cannot be opened
  // at the descriptor limit: every virtual call there is reported.
  GTEST_SKIP() << "not under UBSan";
#endif
  uint16_t port = FreePort();
  WriteConfig(port);
  // Started with a soft limit of 32 under a hard limit of 64, on one CPU:
  // each event loop holds descriptors of its own, and the counts below are
  // for one loop.
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &mine)) ++cpu;
  Process server({"taskset", "-c", std::to_string(cpu), "/bin/sh", "-c",
                  "ulimit -S -n 32 && ulimit -H -n 64 && exec \"$0\" \"$@\"", SOLVANE_BINARY, "start"},
                 dir.Path());
  ASSERT_TRUE(server.WaitForStderr("IRC server listening on ", 10s)) << server.Stderr();
  EXPECT_EQ(OpenFileLimits(server.Pid()), "64 64");
  EXPECT_TRUE(HasLogLine(server.Stderr(), "Open file limit raised from 32 to 64")) << server.Stderr();

  // More connections than descriptors: the rest wait in the listen queue.
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 80; ++i) {
    clients.push_back(std::make_unique<TestClient>(port));
    ASSERT_TRUE(clients.back()->Connected());
  }
  const std::string paused = "Cannot accept connections: Too many open files (retrying every 100ms)";
  ASSERT_TRUE(server.WaitForStderr(paused, 10s)) << server.Stderr();
  long before = CpuTicks(server.Pid());
  auto began = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1s);  // a window to measure the CPU time over
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  double share = static_cast<double>(CpuTicks(server.Pid()) - before) / sysconf(_SC_CLK_TCK) / seconds;
  EXPECT_LT(share, 0.2) << "the accept loop spins at the descriptor limit";
  EXPECT_EQ(Count(server.Stderr(), "Cannot accept connections"), 1u);

  // Descriptors freed: the queued connections and a new one get in.
  clients.erase(clients.begin(), clients.begin() + 40);
  ASSERT_TRUE(server.WaitForStderr("Accepting connections again", 10s)) << server.Stderr();
  TestClient fresh(port);
  EXPECT_TRUE(fresh.Register("fresh"));
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(15s).status, 0);
}

}  // namespace
}  // namespace solvane::testing
