#include "util/text.h"

#include "util/unicode.h"

namespace solvane {
namespace {

bool isUnicodeSpace(int cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool isAsciiSpace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Length of the white-space code point starting at s[i], or 0.
size_t spaceAt(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return isAsciiSpace(c) ? 1 : 0;
  size_t j = i;
  int cp = DecodeRune(s, j);
  // Invalid UTF-8 decodes to -1 and counts as no space, so stray bytes are kept as text.
  return (cp >= 0 && isUnicodeSpace(cp)) ? j - i : 0;
}

// Length of a white-space code point ending at s[end-1], or 0.
size_t spaceBefore(std::string_view s, size_t end) {
  unsigned char c = static_cast<unsigned char>(s[end - 1]);
  if (c < 0x80) return isAsciiSpace(c) ? 1 : 0;
  // Every non-ASCII space listed above takes two or three bytes in UTF-8. The decoded length must
  // equal len, so that the character ends exactly at end: U+00A0 matches at 2, U+3000 at 3.
  for (size_t len = 2; len <= 3 && len <= end; ++len) {
    size_t start = end - len;
    if (spaceAt(s, start) == len) return len;
  }
  return 0;
}

// Length of the white space at the start of s.
size_t leadingSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t n = spaceAt(s, b);
    if (n == 0) break;
    b += n;
  }
  return b;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  size_t b = leadingSpace(s);
  size_t e = s.size();
  // Stopping at b keeps the length from going negative; for blank input b already equals the size
  // and the result is empty.
  while (e > b) {
    size_t n = spaceBefore(s, e);
    if (n == 0) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

std::string_view TrimReceivedLine(std::string_view s) {
  // Only CR and LF go from the end, so "  hi \r\n" becomes "hi ".
  size_t e = s.find_last_not_of("\r\n");
  if (e == std::string_view::npos) return {};
  s = s.substr(0, e + 1);
  return s.substr(leadingSpace(s));
}

namespace {

// Appends the fields of s to out; with trailing, a field after the first
// that begins with ':' ends the split: the rest of s, without the colon,
// is the last field.
void splitFieldsInto(Words& out, std::string_view s, bool trailing) {
  size_t i = 0;
  const size_t size = s.size();
  while (i < size) {
    size_t n;
    while (i < size && (n = spaceAt(s, i)) > 0) i += n;
    if (i >= size) break;
    size_t start = i;
    if (trailing && s[i] == ':' && !out.empty()) {
      out.push_back(s.substr(start + 1));
      return;
    }
    // ASCII bytes other than white space end no field; only a byte with
    // the high bit may start a Unicode space.
    for (; i < size; ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c < 0x80 ? isAsciiSpace(c) : spaceAt(s, i) > 0) break;
    }
    out.push_back(s.substr(start, i - start));
  }
}

}  // namespace

Words SplitFields(std::string_view s) {
  Words out;
  splitFieldsInto(out, s, false);
  return out;
}

Words SplitCommandFields(std::string_view s) {
  Words out;
  out.reserve(8);
  splitFieldsInto(out, s, true);
  return out;
}

bool HasControlByte(std::string_view s) {
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::string VisibleControls(std::string_view s) {
  if (!HasControlByte(s)) return std::string(s);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 16);
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string_view TruncateUtf8(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  size_t end = maxBytes;
  // Back off over continuation bytes (10xxxxxx) to the start of a character.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

std::string JoinWords(const Words& words, size_t from) {
  std::string out;
  for (size_t i = from; i < words.size(); ++i) {
    if (i > from) out.push_back(' ');
    out.append(words[i]);
  }
  return out;
}

std::string JoinTrailing(const Words& words, size_t from) {
  std::string out = JoinWords(words, from);
  if (!out.empty() && out.front() == ':') out.erase(0, 1);
  return out;
}

Words ListWords(const Words& words, size_t from) {
  Words out;
  // This also guarantees that words is not empty before end() - 1 and back() are used.
  if (from >= words.size()) return out;
  out.assign(words.begin() + static_cast<std::ptrdiff_t>(from), words.end() - 1);
  for (std::string_view word : SplitFields(words.back())) out.push_back(word);
  return out;
}

bool IsChannelName(std::string_view name) {
  return !name.empty() && std::string_view("#&!+").find(name.front()) != std::string_view::npos;
}

Words SplitList(std::string_view s, char separator) {
  Words out;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(separator, start);
    if (end == std::string_view::npos) {
      // The rest after the last separator is an item even when empty: "a," gives "a" and "".
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

std::string JoinSpaced(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += items[i];
  }
  return out;
}

}  // namespace solvane
