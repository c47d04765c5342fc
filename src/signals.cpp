/*
 * Turns process signals into server actions through one asynchronous wait that is set up again
 * after a delivery. The first SIGINT or SIGTERM starts two detached threads: one runs the server's
 * shutdown, the other waits for it up to a time limit and then ends the process. They meet through
 * the mutex, flag and condition variable of a task object that is never deleted, since both
 * threads and the pending wait refer to it.
 */
#include "signals.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <exception>
#include <mutex>
#include <thread>

#include "control.h"
#include "server.h"
#include "util/log.h"

namespace solvane {
namespace {

struct SignalTask {
  explicit SignalTask(const std::shared_ptr<Server>& s)
      : server(s), signals(s->Context(), SIGINT, SIGTERM, SIGHUP) {}

  std::shared_ptr<Server> server;
  asio::signal_set signals;
  std::atomic<bool> shuttingDown{false};
  std::mutex mu;
  std::condition_variable cv;
  bool shutdownReturned = false;
};

// Lives until the process ends; every exit path leaves through _Exit.
std::atomic<SignalTask*> current{nullptr};

std::string describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// An exception leaving a thread function would terminate the process, so it is logged here; the
// flag is set either way, so the waiter wakes early.
void runShutdown(SignalTask& task) {
  try {
    task.server->Shutdown();
  } catch (...) {
    Logf("Panic during shutdown: %v", Error{describe(std::current_exception())});
  }
  std::lock_guard lock(task.mu);
  task.shutdownReturned = true;
  task.cv.notify_all();
}

// Waits on a thread of its own so the io_context stays free to deliver a
// second signal.
void awaitShutdown(SignalTask& task) {
  bool returned;
  {
    std::unique_lock lock(task.mu);
    returned = task.cv.wait_for(lock, task.server->GetTimings().shutdownSignalWait,
                                [&task] { return task.shutdownReturned; });
  }
  LogLine(returned ? "Graceful shutdown completed" : "Shutdown timeout reached, forcing exit...");
  exitRemovingPidFile(0);
}

void handleSignal(SignalTask& task, int signo) {
  if (signo == SIGHUP) {
    LogLine("Received SIGHUP, reloading configuration...");
    if (auto error = task.server->ReloadConfig()) {
      Logf("Failed to reload configuration: %v", Error{*error});
    }
    return;
  }
  // exchange returns the old value: the first signal sees false and goes on, a later one sees true
  // and exits.
  if (task.shuttingDown.exchange(true)) {
    LogLine("Received second interrupt signal, forcing immediate shutdown...");
    exitRemovingPidFile(1);
  }
  LogLine("Shutting down server...");
  std::thread(runShutdown, std::ref(task)).detach();
  std::thread(awaitShutdown, std::ref(task)).detach();
}

void receiveNext(SignalTask& task) {
  task.signals.async_wait([&task](const std::error_code& ec, int signo) {
    if (ec) return;
    try {
      handleSignal(task, signo);
    } catch (...) {
      Logf("Panic in signal handler: %v", Error{describe(std::current_exception())});
    }
    // async_wait delivers a single signal; waiting again after the catch keeps a throwing reload
    // from ending signal handling.
    receiveNext(task);
  });
}

}  // namespace

void armSignalHandling(const std::shared_ptr<Server>& server) {
  auto* task = new SignalTask(server);
  current.store(task);
  receiveNext(*task);
}

bool signalShutdownStarted() {
  // Null until the handling is armed, which counts as not started.
  SignalTask* task = current.load();
  return task && task->shuttingDown.load();
}

}  // namespace solvane
