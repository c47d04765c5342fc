#pragma once
// Sanitizer builds run several times slower: tests stretch their waits and
// the server's shortened timings by this factor.
#include <chrono>

namespace solvane::testing {

#if defined(__SANITIZE_THREAD__)
inline constexpr int kSlowdown = 6;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kSlowdown = 3;
#else
inline constexpr int kSlowdown = 1;
#endif

template <typename D>
constexpr D Slow(D d) {
  return d * kSlowdown;
}

}  // namespace solvane::testing
