#include "util/format.h"

#include <charconv>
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
      out += format[i];
      out += format[++i];
      continue;
    }
    out += format[i];
  }
  return out;
}

std::string formatPlain(std::string_view format, const PlainArg* args, size_t count) {
  size_t size = format.size();
  for (size_t i = 0; i < count; ++i) size += args[i].isNumber ? 20 : args[i].text.size();
  std::string out;
  out.reserve(size);
  size_t next = 0;
  for (;;) {
    size_t pct = format.find('%');
    out.append(format.substr(0, pct));
    if (pct == std::string_view::npos) break;
    format.remove_prefix(pct + 1);
    if (format.front() == '%') {
      format.remove_prefix(1);
      out.push_back('%');
      continue;
    }
    // %d may have a width, padded with spaces or (flag 0) with zeros.
    char pad = format.front() == '0' ? '0' : ' ';
    size_t width = 0;
    while (format.front() >= '0' && format.front() <= '9') {
      width = width * 10 + static_cast<size_t>(format.front() - '0');
      format.remove_prefix(1);
    }
    format.remove_prefix(1);  // the verb
    const PlainArg& arg = args[next++];
    if (!arg.isNumber) {
      out.append(arg.text);
      continue;
    }
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, arg.number).ptr;
    size_t length = static_cast<size_t>(end - digits);
    const char* start = digits;
    if (width > length) {
      // Zeros go between the sign and the digits.
      if (pad == '0' && *start == '-') {
        out.push_back('-');
        ++start;
        --length;
        --width;
      }
      out.append(width - length, pad);
    }
    out.append(start, length);
  }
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
