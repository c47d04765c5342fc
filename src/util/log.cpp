#include "util/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "util/leak_check.h"

namespace solvane {
namespace {

using namespace std::chrono_literals;

// A batch is written once it is this old or this large; past the hard limit
// (standard error not taking output) the logging thread writes it itself.
constexpr auto kFlushInterval = 100ms;
constexpr size_t kFlushSize = 64 * 1024;
constexpr size_t kHardLimit = 4 * 1024 * 1024;
constexpr size_t kKeptCapacity = 16 * 1024;

std::atomic<void (*)()> fatalHook{nullptr};

void writeAll(const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Lines wait in `pending` in the order their Logf calls took the lock; one
// writer at a time takes the whole batch, so batches leave in order too.
class LogBuffer {
 public:
  LogBuffer() {
    std::atexit([] { Instance().Flush(); });
    std::thread([this] { flushLoop(); }).detach();
  }

  // Never destroyed: threads may log while the process exits.
  static LogBuffer& Instance() {
    static LogBuffer* buffer = new LogBuffer;
    return *buffer;
  }

  void Append(std::initializer_list<std::string_view> pieces) {
    bool wasEmpty;
    size_t size;
    {
      std::lock_guard lock(mu_);
      std::time_t now = std::time(nullptr);
      if (now != prefixSecond_) formatPrefix(now);
      wasEmpty = pending_.empty();
      pending_.append(prefix_, 20);
      for (std::string_view piece : pieces) pending_.append(piece);
      pending_.push_back('\n');
      size = pending_.size();
    }
    if (size >= kHardLimit)
      Flush();
    else if (wasEmpty || size >= kFlushSize)
      due_.notify_one();
  }

  void Flush() {
    std::lock_guard writing(writeMu_);
    {
      std::lock_guard lock(mu_);
      batch_.swap(pending_);
    }
    writeAll(batch_);
    // A burst's buffer is not kept: the next batch starts small again.
    // (Assigning an empty string would keep the allocation.)
    if (batch_.capacity() > kKeptCapacity)
      std::string().swap(batch_);
    else
      batch_.clear();
  }

 private:
  void formatPrefix(std::time_t now) {
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(prefix_, sizeof prefix_, "%Y/%m/%d %H:%M:%S ", &tm);
    prefixSecond_ = now;
  }

  void flushLoop() {
    std::unique_lock lock(mu_);
    for (;;) {
      due_.wait(lock, [&] { return !pending_.empty(); });
      due_.wait_for(lock, kFlushInterval, [&] { return pending_.size() >= kFlushSize; });
      lock.unlock();
      Flush();
      lock.lock();
    }
  }

  std::mutex mu_;  // guards pending_ and the prefix
  std::condition_variable due_;
  std::string pending_;
  std::time_t prefixSecond_ = -1;
  char prefix_[21] = {};
  std::mutex writeMu_;  // guards batch_
  std::string batch_;
};

}  // namespace

void LogLine(std::string_view text) { LogBuffer::Instance().Append({text}); }

void LogPieces(std::initializer_list<std::string_view> pieces) { LogBuffer::Instance().Append(pieces); }

void FlushLog() { LogBuffer::Instance().Flush(); }

void LogFatalLine(std::string_view text) {
  LogLine(text);
  if (auto hook = fatalHook.load()) hook();
  FlushLog();
  CheckLeaksBeforeExit();
  std::_Exit(1);
}

void SetFatalHook(void (*hook)()) { fatalHook.store(hook); }

}  // namespace solvane
