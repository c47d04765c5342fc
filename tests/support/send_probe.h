#pragma once
// Catches socket writes made while a lock is held. While a SendProbe is
// alive, every send() and sendmsg() of this process first runs the probe's
// check on another thread and waits for it; a check that cannot finish in
// time means the writing thread holds one of the locks the check takes.
#include <chrono>
#include <functional>

namespace solvane::testing {

// One probe at a time.
class SendProbe {
 public:
  // takeLocks takes each lock of interest once, for writing, and returns.
  explicit SendProbe(std::function<void()> takeLocks,
                     std::chrono::milliseconds patience = std::chrono::milliseconds(1000));
  // Waits for every check still running (they end once the locks are free).
  ~SendProbe();
  SendProbe(const SendProbe&) = delete;
  SendProbe& operator=(const SendProbe&) = delete;

  // Writes seen, and writes made while a check could not take the locks.
  int Sends() const;
  int SendsUnderLock() const;
};

}  // namespace solvane::testing
