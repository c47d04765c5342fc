/*
 * Renders formats whose conversions were already checked at compile time. Sprintf sends a plain
 * layout to formatPlain, which writes the result without fmt; other formats go to fmt::sprintf,
 * after rewriteVerbs if they contain "%v". FormatDuration supplies the text that a duration
 * argument prints as.
 */
#include "util/format.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdint>

namespace solvane {
namespace detail {

// Only named by failing compile-time checks; never called.
void formatHasMoreConversionsThanArguments() {}
void formatHasMoreArgumentsThanConversions() {}
void formatArgumentDoesNotFitItsConversion() {}
void formatHasALonePercentAtTheEnd() {}
void formatHasAConversionWithoutVerb() {}
void formatHasAnUnknownVerb() {}
void formatHasALengthModifier() {}
void formatHasAPositionalArgument() {}

std::string rewriteVerbs(std::string_view format) {
  std::string out;
  out.reserve(format.size());
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 'v') {
        out += "%s";
        ++i;
        continue;
      }
      // Both characters are copied together, so the second percent of "%%v" cannot open a
      // conversion: the text stays "%%v" and prints as "%v".
      out += format[i];
      out += format[++i];
      continue;
    }
    out += format[i];
  }
  return out;
}

// The layout must come from this same format, and args must hold one entry, in order, for each
// conversion other than "%%". The two passes must agree on every length, because the second writes
// without bounds checks.
std::string formatPlain(std::string_view format, const PlainLayout& layout, const PlainArg* args) {
  // Numbers first, so that the size is known and the text is written in
  // place, piece by piece. Sized exactly: a result is often kept (an ID, a
  // stored reply), and with it its capacity.
  struct Number {
    // The longest long long takes 20 characters with its sign; to_chars adds no terminator, hence
    // the length.
    char digits[24];
    size_t length;
  } numbers[PlainLayout::kMaxPlainConversions];
  size_t size = format.size();
  size_t next = 0;
  for (size_t k = 0; k < layout.count; ++k) {
    const PlainConversion& conv = layout.conversions[k];
    size -= conv.end - conv.start;
    if (conv.percent) {
      ++size;
      continue;
    }
    const PlainArg& arg = args[next];
    if (arg.isNumber) {
      Number& n = numbers[next];
      n.length = static_cast<size_t>(std::to_chars(n.digits, n.digits + sizeof n.digits, arg.number).ptr - n.digits);
      size += std::max<size_t>(n.length, conv.width);
    } else {
      size += arg.text.size();
    }
    ++next;
  }
  std::string out(size, '\0');
  char* p = out.data();
  auto put = [&p](const char* data, size_t length) {
    std::memcpy(p, data, length);
    p += length;
  };
  size_t pos = 0;
  next = 0;
  for (size_t k = 0; k < layout.count; ++k) {
    const PlainConversion& conv = layout.conversions[k];
    put(format.data() + pos, conv.start - pos);
    pos = conv.end;
    if (conv.percent) {
      *p++ = '%';
      continue;
    }
    const PlainArg& arg = args[next];
    if (!arg.isNumber) {
      put(arg.text.data(), arg.text.size());
      ++next;
      continue;
    }
    const Number& n = numbers[next++];
    const char* start = n.digits;
    size_t length = n.length;
    size_t width = conv.width;
    // For "%04d" and -7, width is 4 and length 2: the sign is written, leaving 3 and 1, then two
    // zeros and the digit give "-007".
    if (width > length) {
      // Zeros go between the sign and the digits.
      if (conv.zero && *start == '-') {
        *p++ = '-';
        ++start;
        --length;
        --width;
      }
      std::memset(p, conv.zero ? '0' : ' ', width - length);
      p += width - length;
    }
    put(start, length);
  }
  put(format.data() + pos, format.size() - pos);
  return out;
}

}  // namespace detail

namespace {

// Writes v / 10^prec with the fraction's trailing zeros removed.
std::string fraction(uint64_t v, int prec) {
  std::string digits;
  bool printed = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    // Digits come lowest first, so zeros are dropped until the first nonzero one: 1050000 with
    // prec 6 gives "1.05", and 2000 with prec 3 gives "2".
    printed = printed || digit != 0;
    if (printed) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  std::string out = std::to_string(v);
  if (!digits.empty()) out += "." + digits;
  return out;
}

}  // namespace

std::string FormatDuration(Duration d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  // Adding 1 before negating keeps the smallest int64_t from overflowing.
  uint64_t u = neg ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  std::string out;
  if (u < 1000000000ULL) {
    // Below one second: the largest fitting unit with a fraction.
    if (u < 1000ULL) {
      out = std::to_string(u) + "ns";
    } else if (u < 1000000ULL) {
      out = fraction(u, 3) + "\xC2\xB5s";
    } else {
      out = fraction(u, 6) + "ms";
    }
  } else {
    // 3605.5 seconds leave "5.5s" and 60 minutes, which become "0m5.5s" and then "1h0m5.5s"; zero
    // minutes are kept once there are hours.
    out = fraction(u % 60000000000ULL, 9) + "s";
    uint64_t minutes = u / 60000000000ULL;
    if (minutes > 0) {
      uint64_t hours = minutes / 60;
      out = std::to_string(minutes % 60) + "m" + out;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

}  // namespace solvane
