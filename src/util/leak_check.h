#pragma once
// LeakSanitizer checks for leaks from exit(); the server leaves through
// _Exit (its worker threads are still running), so in an AddressSanitizer
// build the check is asked for just before. A leak then ends the process
// with the sanitizer's report instead of the planned status.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace solvane {

inline void CheckLeaksBeforeExit() {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
}

}  // namespace solvane
