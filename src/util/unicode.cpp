/*
 * Maps the case of UTF-8 strings one code point at a time. ToLower, ToUpper and FoldCase hand a
 * pair of mappings to one shared loop. ASCII bytes skip utf8proc; the rest go through DecodeRune
 * and AppendRune.
 */
#include "util/unicode.h"

#include <utf8proc.h>

namespace solvane {

int DecodeRune(std::string_view s, size_t& i) {
  utf8proc_int32_t cp = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  // One byte is skipped on failure, so a caller's loop still advances; i must start below
  // s.size().
  if (n <= 0) {
    ++i;
    return -1;
  }
  i += static_cast<size_t>(n);
  return cp;
}

void AppendRune(std::string& out, int rune) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(rune, buf);
  // n is 0 for a value outside the Unicode range, which appends nothing.
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

namespace {

template <typename AsciiMap, typename RuneMap>
std::string mapString(std::string_view s, AsciiMap ascii, RuneMap rune) {
  // The ASCII start of s maps byte by byte, in place.
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  std::string out(s.substr(0, i));
  for (char& c : out) c = ascii(c);
  if (i == s.size()) return out;
  // Only a first guess: a mapped character may take more bytes than its source.
  out.reserve(s.size());
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(ascii(static_cast<char>(c)));
      ++i;
      continue;
    }
    size_t start = i;
    int cp = DecodeRune(s, i);
    if (cp < 0) {
      out.append(s.substr(start, i - start));
      continue;
    }
    AppendRune(out, rune(cp));
  }
  return out;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace

std::string ToLower(std::string_view s) {
  return mapString(s, asciiLower, [](int cp) { return utf8proc_tolower(cp); });
}

std::string ToUpper(std::string_view s) {
  return mapString(s, asciiUpper, [](int cp) { return utf8proc_toupper(cp); });
}

// Going up before down merges lowercase variants: U+03C2 and U+03C3 both rise to U+03A3, then fall
// to U+03C3.
std::string FoldCase(std::string_view s) {
  return mapString(s, asciiLower,
                   [](int cp) { return utf8proc_tolower(utf8proc_toupper(cp)); });
}

}  // namespace solvane
