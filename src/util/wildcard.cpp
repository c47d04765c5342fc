#include "util/wildcard.h"

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "util/unicode.h"

namespace solvane {

namespace {

// Invalid UTF-8 bytes stand for themselves, apart from every code point.
constexpr int kRawByteBase = 0x110000;

// Reads the character at s[i]. ASCII letters are lowered here so ASCII input
// needs no lowered copy; other input arrives already lowered.
int readChar(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  }
  int r = DecodeRune(s, i);
  return r >= 0 ? r : kRawByteBase + c;
}

enum class Kind { Literal, Any, Star, Set };

struct Token {
  Kind kind = Kind::Literal;
  int ch = 0;            // Literal
  size_t setBegin = 0;   // Set: first item
  size_t setEnd = 0;     // Set: the closing "]"
  bool negate = false;   // Set
  size_t end = 0;        // where the next token starts
};

// One set character: "-" and "]" must be quoted to stand for themselves.
bool readSetChar(std::string_view p, size_t& q, int& ch) {
  if (q >= p.size() || p[q] == '-' || p[q] == ']') return false;
  if (p[q] == '\\' && ++q >= p.size()) return false;
  ch = readChar(p, q);
  return true;
}

// Parses the token starting at p[at]; false where the pattern is malformed.
bool parseToken(std::string_view p, size_t at, Token& t) {
  size_t q = at;
  switch (p[q]) {
    case '*':
      t.kind = Kind::Star;
      t.end = q + 1;
      return true;
    case '?':
      t.kind = Kind::Any;
      t.end = q + 1;
      return true;
    case '\\':
      if (++q >= p.size()) return false;
      t.kind = Kind::Literal;
      t.ch = readChar(p, q);
      t.end = q;
      return true;
    case '[': {
      t.kind = Kind::Set;
      t.negate = ++q < p.size() && p[q] == '^';
      if (t.negate) ++q;
      t.setBegin = q;
      for (bool first = true;; first = false) {
        if (q >= p.size()) return false;
        if (p[q] == ']' && !first) break;
        int lo = 0, hi = 0;
        if (!readSetChar(p, q, lo)) return false;
        if (q < p.size() && p[q] == '-' && (++q, !readSetChar(p, q, hi))) return false;
      }
      t.setEnd = q;
      t.end = q + 1;
      return true;
    }
    default:
      t.kind = Kind::Literal;
      t.ch = readChar(p, q);
      t.end = q;
      return true;
  }
}

// Only called on sets that parseToken accepted.
bool setMatches(std::string_view p, const Token& t, int c) {
  bool found = false;
  for (size_t q = t.setBegin; q < t.setEnd && !found;) {
    int lo = 0, hi = 0;
    readSetChar(p, q, lo);
    hi = lo;
    if (p[q] == '-') readSetChar(p, ++q, hi);
    found = lo <= c && c <= hi;
  }
  return found != t.negate;
}

// The matcher runs the pattern as a set of live positions (byte offsets of
// token starts) stepped once per text character, so its cost is bounded by
// pattern length times text length whatever the stars.
struct PositionSet {
  std::array<uint64_t, 8> small{};
  std::vector<uint64_t> large;
  uint64_t* words;
  size_t count;

  PositionSet(const PositionSet&) = delete;
  PositionSet& operator=(const PositionSet&) = delete;

  explicit PositionSet(size_t positions) : count((positions + 63) / 64) {
    // words may point into small, so the set stays where it was built.
    if (count > small.size()) large.resize(count);
    words = count > small.size() ? large.data() : small.data();
  }
  void clear() { std::fill(words, words + count, 0); }
  bool has(size_t i) const { return words[i / 64] >> (i % 64) & 1; }
  bool empty() const {
    for (size_t w = 0; w < count; ++w)
      if (words[w]) return false;
    return true;
  }
};

// Enters position at, and past any stars there since they may match nothing.
void enter(PositionSet& set, std::string_view p, size_t at) {
  for (;;) {
    set.words[at / 64] |= uint64_t{1} << (at % 64);
    if (at >= p.size() || p[at] != '*') return;
    ++at;
  }
}

bool matchLowered(std::string_view p, std::string_view text) {
  Token t;
  for (size_t at = 0; at < p.size(); at = t.end)
    if (!parseToken(p, at, t)) return false;

  PositionSet a(p.size() + 1), b(p.size() + 1);
  PositionSet* cur = &a;
  PositionSet* next = &b;
  enter(*cur, p, 0);
  for (size_t i = 0; i < text.size();) {
    int c = readChar(text, i);
    next->clear();
    for (size_t w = 0; w < cur->count; ++w) {
      for (uint64_t bits = cur->words[w]; bits; bits &= bits - 1) {
        size_t at = w * 64 + static_cast<size_t>(std::countr_zero(bits));
        if (at >= p.size()) continue;
        parseToken(p, at, t);
        switch (t.kind) {
          case Kind::Star:
            if (c != '/') enter(*next, p, at);
            break;
          case Kind::Any:
            if (c != '/') enter(*next, p, t.end);
            break;
          case Kind::Literal:
            if (c == t.ch) enter(*next, p, t.end);
            break;
          case Kind::Set:
            if (setMatches(p, t, c)) enter(*next, p, t.end);
            break;
        }
      }
    }
    std::swap(cur, next);
    if (cur->empty()) return false;
  }
  return cur->has(p.size());
}

bool isAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

bool matchWildcard(std::string_view pattern, std::string_view text) {
  if (isAscii(pattern) && isAscii(text)) return matchLowered(pattern, text);
  return matchLowered(ToLower(pattern), ToLower(text));
}

}  // namespace solvane
