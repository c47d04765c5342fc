/*
 * Samples a process's memory and CPU use from /proc, reads this process's own CPU time, and lifts
 * its open-file limit. SampleProcess loads both proc files before parsing either, so one
 * unreadable file means no sample.
 */
#include "proc_stats.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace solvane::bench {

namespace {

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The number after "<key>:" in /proc/<pid>/status (in kB), or -1.
int64_t statusField(const std::string& status, const std::string& key) {
  // The leading newline anchors the key to the start of a line, so a longer key ending in the same
  // letters cannot match.
  auto at = status.find("\n" + key + ":");
  if (at == std::string::npos) return -1;
  // The 2 skips the newline and the colon; stoll passes over the blanks and stops at the unit.
  return std::stoll(status.substr(at + key.size() + 2));
}

}  // namespace

std::optional<ProcessSample> SampleProcess(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  auto status = readFile(dir + "/status");
  auto stat = readFile(dir + "/stat");
  if (!status || !stat) return std::nullopt;
  ProcessSample s;
  s.rssKiB = statusField(*status, "VmRSS");
  s.hwmKiB = statusField(*status, "VmHWM");
  // The command name (field 2) may hold spaces and parentheses; the fields
  // after its last ')' are space-separated, starting with field 3 (state).
  auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat->substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // n carries the stat field number, so reading can end at field 15.
  for (int n = 3; n <= 15 && rest >> field; ++n) {
    if (n == 14) utime = std::stoull(field);
    if (n == 15) stime = std::stoull(field);
  }
  // Both counters are in clock ticks: 250 ticks at 100 per second give 2.5.
  s.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return s;
}

double OwnCpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

uint64_t RaiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // A refused raise leaves limit untouched, so the return value stays the one in force.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

}  // namespace solvane::bench
