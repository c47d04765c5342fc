#pragma once
#include <cstdio>
// Shared pieces of the tests that run the built binary in a temporary
// directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "config.h"
#include "log_capture.h"
#include "process_runner.h"
#include "temp_dir.h"

namespace solvane::testing {

using namespace std::chrono_literals;

inline std::vector<std::string> Command(std::vector<std::string> args) {
  args.insert(args.begin(), SOLVANE_BINARY);
  return args;
}

inline bool HasLogLine(const std::string& log, const std::string& message) {
  for (const auto& m : LogMessages(log)) {
    if (m == message) return true;
  }
  return false;
}

inline bool HasLogLineStarting(const std::string& log, const std::string& start) {
  for (const auto& m : LogMessages(log)) {
    if (m.rfind(start, 0) == 0) return true;
  }
  return false;
}

// A process ID that names no process and never will: one above the kernel's
// pid_max. (The ID of a child that just ended could be reused by an unrelated
// process before `stop` signals it.)
inline pid_t DeadPid(const std::filesystem::path&) {
  long max = 4194304;
  if (FILE* f = std::fopen("/proc/sys/kernel/pid_max", "r")) {
    if (std::fscanf(f, "%ld", &max) != 1) max = 4194304;
    std::fclose(f);
  }
  return static_cast<pid_t>(max + 1);
}

class SolvaneTest : public ::testing::Test {
 protected:
  ProcessResult Run(std::vector<std::string> args, milliseconds timeout = 10s) {
    return RunProcess(Command(std::move(args)), dir.Path(), timeout);
  }

  // Writes the default configuration with the loopback host and the port.
  void WriteConfig(uint16_t port, const std::string& name = "config.json") {
    auto config = DefaultConfig();
    config->Server.Listen.Host = "127.0.0.1";
    config->Server.Listen.Port = port;
    ASSERT_EQ(SaveConfig(*config, dir.File(name)), "");
  }

  bool PidFileExists() const { return std::filesystem::exists(dir.File("solvane.pid")); }
  std::string PidFile() const { return dir.Read("solvane.pid"); }

  // Starts a server and waits until it has announced itself and listens.
  // A launcher (such as taskset and its options) runs the binary when given.
  std::unique_ptr<Process> StartServer(uint16_t port, std::vector<std::string> args = {},
                                       std::vector<std::string> launcher = {}) {
    args.insert(args.begin(), "start");
    auto command = Command(args);
    command.insert(command.begin(), launcher.begin(), launcher.end());
    auto server = std::make_unique<Process>(command, dir.Path());
    std::string pid = std::to_string(server->Pid());
    // The listening line comes after every start-up line, so once it is read
    // the whole start-up log is there to inspect.
    bool up = WaitUntil([&] { return PidFileExists() && PidFile() == pid && CanConnect(port); }, 10s) &&
              server->WaitForStderr("IRC server listening on ", 10s);
    EXPECT_TRUE(up) << "server did not come up; log:\n" << server->Stderr();
    return server;
  }

  TempDir dir;
};

}  // namespace solvane::testing
