#pragma once
// The compile-time check of printf-style formats: every conversion of a
// format must have an argument of a kind it prints, and every argument a
// conversion. Sprintf, Logf, Fatalf and SendNumericf take their format as a
// FormatString, so a wrong count or type at any call site fails the build
// instead of throwing when the line is first formatted.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace solvane {

struct Error;

// What an argument is, as far as conversions care.
enum class ArgKind {
  Integer,    // %d %i %u %x %X %o %c %v, and a * width or precision
  Character,  // char: %c %v
  Boolean,    // %v (true/false)
  Floating,   // %f %F %e %E %g %G %v
  Text,       // strings: %s %v
  Value,      // durations, Error, std::error_code: %v %s (their text)
  Other,      // no conversion prints it
};

namespace detail {
template <typename T>
struct IsDuration : std::false_type {};
template <typename Rep, typename Period>
struct IsDuration<std::chrono::duration<Rep, Period>> : std::true_type {};
}  // namespace detail

// The kind of an argument type; a type with its own printf formatter
// specializes this.
template <typename T>
inline constexpr ArgKind kFormatKind = [] {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) return ArgKind::Boolean;
  else if constexpr (std::is_same_v<U, char>) return ArgKind::Character;
  else if constexpr (std::is_integral_v<U>) return ArgKind::Integer;
  else if constexpr (std::is_floating_point_v<U>) return ArgKind::Floating;
  else if constexpr (std::is_convertible_v<const U&, std::string_view>) return ArgKind::Text;
  else if constexpr (detail::IsDuration<U>::value || std::is_same_v<U, Error> || std::is_same_v<U, std::error_code>)
    return ArgKind::Value;
  else return ArgKind::Other;
}();

// What is wrong with a format for arguments of given kinds.
enum class FormatProblem {
  None,
  MoreConversionsThanArguments,
  MoreArgumentsThanConversions,
  ArgumentDoesNotFitItsConversion,
  LonePercentAtTheEnd,
  ConversionWithoutVerb,
  UnknownVerb,
  LengthModifier,
  PositionalArgument,
};

// Checks the format against arguments of these kinds. Conversions are
// %[flags][width][.precision]verb with flags from "-+ #0", width and
// precision as digits or "*" (which takes an Integer argument); "%%" is a
// percent sign. Length modifiers and positional arguments are not used here
// and are refused.
constexpr FormatProblem CheckFormat(std::string_view format, std::span<const ArgKind> kinds) {
  using P = FormatProblem;
  size_t next = 0;
  auto take = [&](bool (*accepts)(ArgKind)) {
    if (next == kinds.size()) return P::MoreConversionsThanArguments;
    if (!accepts(kinds[next])) return P::ArgumentDoesNotFitItsConversion;
    ++next;
    return P::None;
  };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (++i == format.size()) return P::LonePercentAtTheEnd;
    if (format[i] == '%') continue;
    while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) ++i;
    for (int part = 0; part < 2 && i < format.size(); ++part) {  // width, then precision
      if (part == 1) {
        if (format[i] != '.') break;
        ++i;
      }
      if (i < format.size() && format[i] == '*') {
        if (auto problem = take([](ArgKind k) { return k == ArgKind::Integer; }); problem != P::None) return problem;
        ++i;
      } else {
        size_t start = i;
        while (i < format.size() && isDigit(format[i])) ++i;
        if (i < format.size() && format[i] == '$' && i > start) return P::PositionalArgument;
      }
    }
    if (i == format.size()) return P::ConversionWithoutVerb;
    P problem = P::None;
    switch (format[i]) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        problem = take([](ArgKind k) { return k == ArgKind::Integer; });
        break;
      case 'c':
        problem = take([](ArgKind k) { return k == ArgKind::Character || k == ArgKind::Integer; });
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
        problem = take([](ArgKind k) { return k == ArgKind::Floating; });
        break;
      case 's':
        problem = take([](ArgKind k) { return k == ArgKind::Text || k == ArgKind::Value; });
        break;
      case 'v':
        problem = take([](ArgKind k) { return k != ArgKind::Other; });
        break;
      case 'h':
      case 'l':
      case 'L':
      case 'q':
      case 'j':
      case 'z':
      case 't':
        return P::LengthModifier;
      default:
        return P::UnknownVerb;
    }
    if (problem != P::None) return problem;
  }
  return next == kinds.size() ? P::None : P::MoreArgumentsThanConversions;
}

namespace detail {
// Not constexpr: a format that fails its check reaches one of these during
// constant evaluation, and the compiler's error names it.
void formatHasMoreConversionsThanArguments();
void formatHasMoreArgumentsThanConversions();
void formatArgumentDoesNotFitItsConversion();
void formatHasALonePercentAtTheEnd();
void formatHasAConversionWithoutVerb();
void formatHasAnUnknownVerb();
void formatHasALengthModifier();
void formatHasAPositionalArgument();

consteval void reportFormatProblem(FormatProblem problem) {
  switch (problem) {
    case FormatProblem::None: return;
    case FormatProblem::MoreConversionsThanArguments: return formatHasMoreConversionsThanArguments();
    case FormatProblem::MoreArgumentsThanConversions: return formatHasMoreArgumentsThanConversions();
    case FormatProblem::ArgumentDoesNotFitItsConversion: return formatArgumentDoesNotFitItsConversion();
    case FormatProblem::LonePercentAtTheEnd: return formatHasALonePercentAtTheEnd();
    case FormatProblem::ConversionWithoutVerb: return formatHasAConversionWithoutVerb();
    case FormatProblem::UnknownVerb: return formatHasAnUnknownVerb();
    case FormatProblem::LengthModifier: return formatHasALengthModifier();
    case FormatProblem::PositionalArgument: return formatHasAPositionalArgument();
  }
}
}  // namespace detail

namespace detail {
// A conversion of a plain format: where it stands in the format, for %d
// its width and padding, or "%%".
struct PlainConversion {
  uint16_t start = 0, end = 0;
  uint8_t width = 0;
  bool zero = false, percent = false;
};

// Where the conversions of a format stand, when the format is plain: no
// conversion but %s of a Text argument, %d or %i with at most a 0 flag and
// a width of digits, and %%; at most kMaxPlainConversions of them.
struct PlainLayout {
  static constexpr size_t kMaxPlainConversions = 8;
  bool plain = false;
  uint8_t count = 0;
  PlainConversion conversions[kMaxPlainConversions] = {};
};
}  // namespace detail

// The layout of a format that passed CheckFormat.
constexpr detail::PlainLayout PlainLayoutOf(std::string_view format, std::span<const ArgKind> kinds) {
  detail::PlainLayout layout;
  if (format.size() > UINT16_MAX) return layout;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (layout.count == detail::PlainLayout::kMaxPlainConversions) return layout;
    detail::PlainConversion conv;
    conv.start = static_cast<uint16_t>(i);
    if (++i == format.size()) return layout;
    conv.zero = format[i] == '0';
    size_t width = 0;
    while (i + 1 < format.size() && format[i] >= '0' && format[i] <= '9') {
      width = width * 10 + static_cast<size_t>(format[i] - '0');
      if (width > UINT8_MAX) return layout;
      ++i;
    }
    conv.width = static_cast<uint8_t>(width);
    char verb = format[i];
    conv.end = static_cast<uint16_t>(i + 1);
    bool padded = conv.start + 2 != conv.end;
    if (verb == '%' && !padded) {
      conv.percent = true;
    } else if (verb == 's' && !padded) {
      if (next >= kinds.size() || kinds[next++] != ArgKind::Text) return layout;
    } else if (verb == 'd' || verb == 'i') {
      ++next;
    } else {
      return layout;
    }
    layout.conversions[layout.count++] = conv;
  }
  layout.plain = true;
  return layout;
}

// The kinds of a list of argument types.
template <typename... Args>
inline constexpr ArgKind kFormatKinds[sizeof...(Args) + 1] = {kFormatKind<Args>..., ArgKind::Other};

template <typename... Args>
constexpr FormatProblem CheckFormatFor(std::string_view format) {
  return CheckFormat(format, std::span<const ArgKind>(kFormatKinds<Args...>, sizeof...(Args)));
}

// A format checked at compile time against the argument types.
template <typename... Args>
class FormatString {
 public:
  template <typename S>
    requires std::is_convertible_v<const S&, std::string_view>
  consteval FormatString(const S& format) : text_(format) {
    detail::reportFormatProblem(CheckFormatFor<Args...>(text_));
    layout_ = PlainLayoutOf(text_, std::span<const ArgKind>(kFormatKinds<Args...>, sizeof...(Args)));
  }

  constexpr std::string_view text() const { return text_; }
  // A plain format is formatted without a printf pass.
  constexpr const detail::PlainLayout& layout() const { return layout_; }

 private:
  std::string_view text_;
  detail::PlainLayout layout_;
};

// The format parameter of a function whose arguments are Args: deduction
// comes from the arguments alone.
template <typename... Args>
using FormatFor = FormatString<std::type_identity_t<Args>...>;

}  // namespace solvane
