#pragma once
// What the generator reads about the server process under test and sets on
// itself.
#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace solvane::bench {

struct ProcessSample {
  int64_t rssKiB = 0;    // VmRSS
  int64_t hwmKiB = 0;    // VmHWM
  double cpuSeconds = 0; // utime + stime, all threads
};

// Reads /proc/<pid>/status and /proc/<pid>/stat; nothing when the process
// is gone or the files cannot be read.
std::optional<ProcessSample> SampleProcess(pid_t pid);

// CPU seconds (user + system) this process has used so far.
double OwnCpuSeconds();

// Raises the soft limit on open files to the hard limit; returns the soft
// limit now in force.
uint64_t RaiseFileLimit();

}  // namespace solvane::bench
