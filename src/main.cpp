// solvane: the IRC server and its own control tool.
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "control.h"
#include "options.h"
#include "server.h"
#include "util/passwords.h"
#include "signals.h"
#include "util/log.h"
#include "util/unicode.h"

using namespace solvane;

namespace {

// A restart waits this long between stopServer and startCommand, which exits with status 1 if
// isRunning still finds a server.
constexpr auto kRestartPause = std::chrono::seconds(2);

// A load error does not stop the start: it is logged and the defaults are returned, and a failed
// save of them is only logged too.
std::shared_ptr<Config> loadOrDefault(const std::string& path) {
  ConfigResult loaded = LoadConfig(path);
  if (loaded.error.empty()) return loaded.config;
  Logf("Failed to load config from %s, using defaults: %v", path, Error{loaded.error});
  auto config = DefaultConfig();
  // A file that exists but does not parse is the operator's to fix; only a
  // missing or unreadable one is replaced.
  if (loaded.readFailed) {
    if (auto error = SaveConfig(*config, path); !error.empty()) {
      Logf("Failed to save default config: %v", Error{error});
    }
  }
  return config;
}

// Every connection costs a descriptor: take all the system allows.
void raiseDescriptorLimit() {
  rlimit limit{};
  // Lifts the soft limit to the hard one, which needs no privilege. A limit that cannot be read or
  // is already at the top is left alone.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  rlim_t old = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    Logf("Failed to raise the open file limit: %v", Error{std::strerror(errno)});
    return;
  }
  Logf("Open file limit raised from %d to %d", static_cast<long long>(old), static_cast<long long>(limit.rlim_max));
}

[[noreturn]] void runServer(const std::shared_ptr<Config>& config) {
  raiseDescriptorLimit();
  if (auto error = writePidFile(); !error.empty()) Fatalf("Failed to write PID file: %v", Error{error});
  // Registered only after the write succeeded, so a failed write above does not run removePidFile.
  SetFatalHook(removePidFile);
  // An uncaught exception skips the normal exit paths, so the PID file is removed and the log
  // flushed here before the abort.
  std::set_terminate([] {
    removePidFile();
    FlushLog();
    std::abort();
  });

  auto server = Server::NewServer(config);
  // Must come before Start, which blocks until shutdown.
  armSignalHandling(server);
  std::printf("Starting Solvane %s on %s:%d\n", kVersion, config->Server.Listen.Host.c_str(),
              static_cast<int>(config->Server.Listen.Port));
  if (config->Server.Listen.EnableSSL) {
    std::printf("SSL enabled on port %d\n", static_cast<int>(config->Server.Listen.SSLPort));
  }
  if (auto error = server->Start()) {
    Logf("Failed to start server: %v", Error{*error});
    exitRemovingPidFile(1);
  }
  // Start returns once the shutdown signal is raised. A signal-driven
  // shutdown ends the process from the signal task; after DIE, wait for the
  // shutdown to finish and end it here.
  if (!signalShutdownStarted()) {
    server->WaitShutdownComplete();
    // Asked again because a signal may arrive during the wait; the signal task then ends the
    // process, and this thread must not exit ahead of it.
    if (!signalShutdownStarted()) exitRemovingPidFile(0);
  }
  // Parks the thread until the signal task ends the process; returning from a [[noreturn]]
  // function would be undefined behaviour.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

[[noreturn]] void startCommand(const std::string& program, const Options& options) {
  if (isRunning()) {
    std::printf("Solvane is already running\n");
    std::exit(1);
  }
  auto config = loadOrDefault(options.config);
  // Zero or less leaves the configured port. The override comes before Validate, so a port from
  // the command line is checked like one from the file.
  if (options.port > 0) {
    config->Server.Listen.Port = options.port;
    std::printf("Port overridden to %lld\n", static_cast<long long>(options.port));
  }
  if (auto error = config->Validate()) Fatalf("Configuration validation failed: %v", Error{*error});
  ApplyStartupLimits(*config);
  if (options.verbose) LogLine("Configuration validated successfully");
  for (const auto& warning : PlainTextSecretWarnings(*config)) LogLine(warning);
  DebugMode = options.debug;
  if (DebugMode) LogLine("Debug mode enabled - will log all IRC messages");
  if (options.daemon) {
    // A bad configuration has already ended the command above, before any daemon is started. This
    // process then exits without reaching runServer.
    startDaemon(program, options.config, options.verbose, options.debug, options.port);
    std::exit(0);
  }
  runServer(config);
}

}  // namespace

int main(int argc, char** argv) {
  // Line-buffered even into a pipe, so that every text is out before a
  // fatal log ends the process with _Exit.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string program = argc > 0 ? argv[0] : "solvane";
  if (argc < 2) {
    std::fputs(usageText(program).c_str(), stdout);
    return 1;
  }
  const std::string command = ToLower(argv[1]);
  // Options begin at the third argument; with argc == 2 the range is empty. They are parsed before
  // the command is looked up, so a bad option gives status 2 even with an unknown command.
  OptionsResult parsed = parseOptions(std::vector<std::string>(argv + 2, argv + argc));
  if (parsed.outcome == OptionsResult::Outcome::Help) {
    std::fputs(optionSummary().c_str(), stderr);
    return 0;
  }
  if (parsed.outcome == OptionsResult::Outcome::Error) {
    std::fprintf(stderr, "%s\n%s", parsed.error.c_str(), optionSummary().c_str());
    return 2;
  }
  const Options& options = parsed.options;

  // startCommand does not return, so neither start nor restart reaches the chain below and no else
  // is needed.
  if (command == "start") startCommand(program, options);
  if (command == "restart") {
    stopServer();
    std::this_thread::sleep_for(kRestartPause);
    startCommand(program, options);
  }
  if (command == "stop") {
    stopServer();
  } else if (command == "status") {
    showStatus();
  } else if (command == "reload") {
    reloadConfig();
  } else if (command == "version" || command == "--version" || command == "-v") {
    std::printf("Solvane version %s\n", kVersion);
  } else if (command == "help" || command == "--help" || command == "-h") {
    std::fputs(usageText(program).c_str(), stdout);
  } else {
    std::printf("Unknown command: %s\n", command.c_str());
    std::fputs(usageText(program).c_str(), stdout);
    return 1;
  }
  return 0;
}
