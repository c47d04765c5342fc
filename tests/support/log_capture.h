#pragma once
// The server's log as an in-process test sees it: standard error goes to a
// file while a LogCapture lives.
#include <chrono>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace solvane::testing {

// The messages of the log's lines, without their date and time prefix;
// lines without the prefix are left out.
std::vector<std::string> LogMessages(const std::string& log);

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();  // restores standard error
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged since the capture began.
  std::string Text() const;
  // What the log has written so far, without flushing it first.
  std::string Written() const;
  std::vector<std::string> Messages() const { return LogMessages(Text()); }
  // How many messages begin with the text.
  size_t CountStarting(const std::string& start) const;
  // Waits until a message equals the text; false after the timeout.
  bool WaitFor(const std::string& message, std::chrono::milliseconds timeout = std::chrono::seconds(3)) const;
  // Waits until at least n messages begin with the text.
  bool WaitForCount(const std::string& start, size_t n,
                    std::chrono::milliseconds timeout = std::chrono::seconds(3)) const;
  // Whether some message equals the text.
  bool Has(const std::string& message) const;

 private:
  TempDir dir_;
  int saved_ = -1;
};

}  // namespace solvane::testing
