#pragma once
// The process logger: every line goes to standard error with a local
// "YYYY/MM/DD HH:MM:SS " prefix, from any thread, whole and in the order of
// the calls. Lines are written in batches by a background thread, at most
// 100 ms after they were logged, sooner when a batch grows large, and at
// exit (normal exit, a fatal log, exitRemovingPidFile).
#include <initializer_list>
#include <string_view>

#include "util/format.h"

namespace solvane {

void LogLine(std::string_view text);
// Logs the pieces as one line, without joining them first.
void LogPieces(std::initializer_list<std::string_view> pieces);

// Writes every line logged so far; returns once they are written.
void FlushLog();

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
