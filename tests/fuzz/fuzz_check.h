#pragma once
// What the fuzz targets share: the input as text, and a check that stops the
// run (libFuzzer saves the input) when a property does not hold.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace solvane::fuzz {

inline std::string_view Text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
  std::abort();
}

}  // namespace solvane::fuzz

#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) ::solvane::fuzz::Fail(#cond, __FILE__, __LINE__); \
  } while (0)
