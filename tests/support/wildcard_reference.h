#pragma once
// Mask matching written plainly, to check util/wildcard.cpp against: the
// pattern read into items, then the table of which text prefixes each
// pattern prefix can match, in pattern length times text length steps.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/unicode.h"

namespace solvane::reference {

namespace detail {

// A text or pattern character: a lowered code point, or 0x110000 plus a
// byte that is not UTF-8.
inline int codeAt(std::string_view s, size_t& i) {
  int byte = static_cast<unsigned char>(s[i]);
  if (byte >= 0x80) {
    int rune = DecodeRune(s, i);
    return rune < 0 ? 0x110000 + byte : rune;
  }
  ++i;
  return 'A' <= byte && byte <= 'Z' ? byte - 'A' + 'a' : byte;
}

struct Item {
  enum { Star, One, Any } what = One;
  bool negate = false;
  std::vector<std::pair<int, int>> ranges;  // One: a literal is one range
};

// A set character, quoted or not; "-" and "]" only quoted.
inline bool setCode(std::string_view p, size_t& i, int& code) {
  if (i == p.size() || p[i] == ']' || p[i] == '-') return false;
  if (p[i] == '\\') {
    if (++i == p.size()) return false;
  }
  code = codeAt(p, i);
  return true;
}

inline bool readItems(std::string_view p, std::vector<Item>& items) {
  for (size_t i = 0; i < p.size();) {
    Item item;
    char c = p[i];
    if (c == '*' || c == '?') {
      item.what = c == '*' ? Item::Star : Item::Any;
      ++i;
    } else if (c == '[') {
      ++i;
      if (i < p.size() && p[i] == '^') item.negate = true, ++i;
      while (item.ranges.empty() || i == p.size() || p[i] != ']') {
        int lo = 0, hi = 0;
        if (!setCode(p, i, lo)) return false;
        hi = lo;
        if (i < p.size() && p[i] == '-' && !setCode(p, ++i, hi)) return false;
        item.ranges.emplace_back(lo, hi);
      }
      ++i;
    } else {
      if (c == '\\' && ++i == p.size()) return false;
      int code = codeAt(p, i);
      item.ranges.emplace_back(code, code);
    }
    items.push_back(std::move(item));
  }
  return true;
}

inline bool takes(const Item& item, int code) {
  if (item.what == Item::Any) return code != '/';
  bool in = false;
  for (auto [lo, hi] : item.ranges) in = in || (lo <= code && code <= hi);
  return in != item.negate;
}

inline bool matchCodes(std::string_view pattern, std::string_view text) {
  std::vector<Item> items;
  if (!readItems(pattern, items)) return false;
  std::vector<int> codes;
  for (size_t i = 0; i < text.size();) codes.push_back(codeAt(text, i));
  // can[j]: the items read so far match the first j characters.
  std::vector<bool> can(codes.size() + 1, false);
  can[0] = true;
  for (const Item& item : items) {
    if (item.what == Item::Star) {
      for (size_t j = 1; j <= codes.size(); ++j) can[j] = can[j] || (can[j - 1] && codes[j - 1] != '/');
      continue;
    }
    for (size_t j = codes.size(); j > 0; --j) can[j] = can[j - 1] && takes(item, codes[j - 1]);
    can[0] = false;
  }
  return can[codes.size()];
}

inline bool ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c & 0x80) return false;
  return true;
}

}  // namespace detail

inline bool matchWildcard(std::string_view pattern, std::string_view text) {
  if (detail::ascii(pattern) && detail::ascii(text)) return detail::matchCodes(pattern, text);
  return detail::matchCodes(ToLower(pattern), ToLower(text));
}

}  // namespace solvane::reference
