#pragma once
// HeapTrimmer: gives the free pages a burst of TLS handshakes or
// registrations leaves in the heap back to the system once the burst is over.
//
// A handshake allocates tens of kilobytes that it frees at the end (a
// registration, its welcome replies), while the connection's own records
// stay. After many of them at once (on
// every loop's thread, each with its own malloc arena) the freed memory
// lies in holes between long-lived records: free, but resident, and malloc
// only gives back the top of a heap on its own. malloc_trim(0) returns
// every whole free page. It walks the whole heap under each arena's lock,
// so it runs once per burst, not per handshake: a quiet period after the
// last handshake, or the longest wait when handshakes never stop.
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <memory>

namespace solvane {

class HeapTrimmer {
 public:
  HeapTrimmer(std::chrono::nanoseconds quiet, std::chrono::nanoseconds longest, void (*trim)());
  HeapTrimmer(const HeapTrimmer&) = delete;
  HeapTrimmer& operator=(const HeapTrimmer&) = delete;

  // A handshake or a registration has ended and freed what it used. The
  // trim runs on ex, whose context must not outlive this trimmer.
  // Thread-safe.
  void Note(const asio::any_io_executor& ex);

  // The process's: malloc_trim(0) a second after the last note, or ten
  // seconds after the first one not yet trimmed.
  static HeapTrimmer& Process();

 private:
  struct Pending;
  void wait(std::shared_ptr<Pending> pending, std::chrono::nanoseconds after);
  void fired(std::shared_ptr<Pending> pending);

  const std::chrono::nanoseconds quiet_;
  const std::chrono::nanoseconds longest_;
  void (*const trim_)();
  // Steady-clock nanoseconds of the last Note.
  std::atomic<int64_t> last_{0};
  // A trim is pending: later notes only move last_.
  std::atomic<bool> armed_{false};
};

}  // namespace solvane
