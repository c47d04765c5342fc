#include "util/log.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "util/leak_check.h"

namespace solvane {
namespace {

std::atomic<void (*)()> fatalHook{nullptr};

// The prefix changes once a second; cache it per thread.
struct PrefixCache {
  std::time_t second = -1;
  char text[21] = {};
};

void formatPrefix(PrefixCache& cache, std::time_t now) {
  if (now == cache.second) return;
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(cache.text, sizeof cache.text, "%Y/%m/%d %H:%M:%S ", &tm);
  cache.second = now;
}

}  // namespace

void LogLine(std::string_view text) {
  thread_local PrefixCache cache;
  thread_local std::string buffer;
  formatPrefix(cache, std::time(nullptr));
  buffer.assign(cache.text, 20);
  buffer.append(text);
  buffer.push_back('\n');
  const char* p = buffer.data();
  size_t left = buffer.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (buffer.capacity() > 65536) buffer = std::string();
}

void LogFatalLine(std::string_view text) {
  LogLine(text);
  if (auto hook = fatalHook.load()) hook();
  CheckLeaksBeforeExit();
  std::_Exit(1);
}

void SetFatalHook(void (*hook)()) { fatalHook.store(hook); }

}  // namespace solvane
