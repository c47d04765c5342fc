#pragma once
// The process logger: every line goes to standard error with a local
// "YYYY/MM/DD HH:MM:SS " prefix, one write(2) per line, from any thread.
#include <string_view>

#include "util/format.h"

namespace solvane {

void LogLine(std::string_view text);

// Logs the line, then ends the process with status 1.
[[noreturn]] void LogFatalLine(std::string_view text);

template <typename... Args>
void Logf(FormatFor<Args...> format, const Args&... args) {
  LogLine(Sprintf(format, args...));
}

template <typename... Args>
[[noreturn]] void Fatalf(FormatFor<Args...> format, const Args&... args) {
  LogFatalLine(Sprintf(format, args...));
}

// Called before the process exits on a fatal log (removes the PID file).
void SetFatalHook(void (*hook)());

}  // namespace solvane
