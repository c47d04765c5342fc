#pragma once
// printf-style formatting with the documented formats carried verbatim.
// "%v" prints a value in its default text form: durations as 1m30s,
// booleans as true/false, errors as their message.
#include <fmt/printf.h>

#include <chrono>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "util/format_check.h"

namespace solvane {

using Duration = std::chrono::nanoseconds;

// Go-style duration text: 0s, 1.5s, 1m2.5s, 1h5m0s, 250ms, 3µs.
std::string FormatDuration(Duration d);

// The message of an error value, as %v prints it.
struct Error {
  std::string message;
};

namespace detail {
std::string rewriteVerbs(std::string_view format);

inline std::string toArg(bool v) { return v ? "true" : "false"; }
template <typename Rep, typename Period>
std::string toArg(std::chrono::duration<Rep, Period> d) {
  return FormatDuration(std::chrono::duration_cast<Duration>(d));
}
inline std::string toArg(const Error& e) { return e.message; }
inline std::string toArg(const std::error_code& e) { return e.message(); }
template <typename T>
const T& toArg(const T& v) {
  return v;
}
}  // namespace detail

namespace detail {
// An argument of a plain format: its text, or the integer %d prints.
struct PlainArg {
  std::string_view text;
  long long number = 0;
  bool isNumber = false;
};

template <typename T>
PlainArg plainArg(const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_integral_v<U>) {
    // As printf converts without a length modifier: int, or long long when wider.
    if constexpr (sizeof(U) <= sizeof(int))
      return {{}, static_cast<int>(v), true};
    else
      return {{}, static_cast<long long>(v), true};
  } else if constexpr (std::is_convertible_v<const U&, const char*>) {
    const char* p = v;
    return {p ? std::string_view(p) : std::string_view("(null)")};
  } else {
    return {std::string_view(v)};
  }
}

std::string formatPlain(std::string_view format, const PlainLayout& layout, const PlainArg* args);
}  // namespace detail

// The format is checked against the argument types when the call compiles
// (format_check.h).
template <typename... Args>
std::string Sprintf(FormatFor<Args...> format, const Args&... args) {
  std::string_view text = format.text();
  if constexpr (((kFormatKind<Args> == ArgKind::Text || kFormatKind<Args> == ArgKind::Integer) && ...)) {
    if (format.layout().plain) {
      if constexpr (sizeof...(Args) == 0) {
        return detail::formatPlain(text, format.layout(), nullptr);
      } else {
        const detail::PlainArg plainArgs[] = {detail::plainArg(args)...};
        return detail::formatPlain(text, format.layout(), plainArgs);
      }
    }
  }
  if (text.find("%v") != std::string_view::npos) {
    std::string f = detail::rewriteVerbs(text);
    return fmt::sprintf(f, detail::toArg(args)...);
  }
  return fmt::sprintf(text, detail::toArg(args)...);
}

}  // namespace solvane
