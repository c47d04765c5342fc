/*
 * Points standard error at a file in a temporary directory and puts the old descriptor back at the
 * end. Each query reads that file afresh: Text flushes the log first, LogMessages strips the
 * prefixes, and the two waits repeat such a query until it holds or time runs out.
 */
#include "log_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <algorithm>
#include <stdexcept>

#include "process_runner.h"
#include "slowdown.h"
#include "util/log.h"

namespace solvane::testing {

std::vector<std::string> LogMessages(const std::string& log) {
  static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> messages;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, prefix)) messages.push_back(m.suffix());
  }
  return messages;
}

LogCapture::LogCapture() {
  FlushLog();  // earlier lines go to the old standard error
  // O_CLOEXEC covers only fd itself; the copy dup2 makes as standard error stays open in child
  // processes.
  int fd = ::open(dir_.File("log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  saved_ = ::dup(STDERR_FILENO);
  if (fd < 0 || saved_ < 0 || ::dup2(fd, STDERR_FILENO) < 0) throw std::runtime_error("cannot capture stderr");
  ::close(fd);
}

LogCapture::~LogCapture() {
  // Flushing before the switch sends pending lines to the capture file, not to the restored
  // standard error.
  FlushLog();
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
}

std::string LogCapture::Text() const {
  FlushLog();
  return Written();
}

std::string LogCapture::Written() const { return dir_.Read("log"); }

size_t LogCapture::CountStarting(const std::string& start) const {
  size_t n = 0;
  // rfind from position 0 can match only at the start, and each match adds 1.
  for (const auto& m : Messages()) n += m.rfind(start, 0) == 0;
  return n;
}

bool LogCapture::Has(const std::string& message) const {
  auto messages = Messages();
  return std::find(messages.begin(), messages.end(), message) != messages.end();
}

bool LogCapture::WaitFor(const std::string& message, std::chrono::milliseconds timeout) const {
  return WaitUntil([&] { return Has(message); }, Slow(timeout));
}

bool LogCapture::WaitForCount(const std::string& start, size_t n, std::chrono::milliseconds timeout) const {
  return WaitUntil([&] { return CountStarting(start) >= n; }, Slow(timeout));
}

}  // namespace solvane::testing
