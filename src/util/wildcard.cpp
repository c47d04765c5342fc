#include "util/wildcard.h"

#include <array>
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

bool tokenMatches(std::string_view p, const Token& t, int c) {
  switch (t.kind) {
    case Kind::Any: return c != '/';
    case Kind::Literal: return c == t.ch;
    case Kind::Set: return setMatches(p, t, c);
    case Kind::Star: break;
  }
  return false;
}

constexpr size_t kNoMatch = std::string_view::npos;

// A star-free run of tokens, p[begin, end): end is a star or the pattern's
// end. Each token takes exactly one character.
struct Segment {
  size_t begin = 0, end = 0;
  size_t length = 0;          // in tokens
  bool takesSlash = false;    // some token can match "/"
  bool last = false;          // no star follows
};

// The segment at p[at] (the pattern is known to be well formed).
Segment segmentAt(std::string_view p, size_t at) {
  Segment seg{at, at};
  Token t;
  for (; seg.end < p.size(); seg.end = t.end) {
    parseToken(p, seg.end, t);
    if (t.kind == Kind::Star) return seg;
    ++seg.length;
    seg.takesSlash = seg.takesSlash || tokenMatches(p, t, '/');
  }
  seg.last = true;
  return seg;
}

size_t skipStars(std::string_view p, size_t at) {
  while (at < p.size() && p[at] == '*') ++at;
  return at;
}

// Reads the text for the segments of one pattern, counting the text
// characters it reads in work.
struct Matcher {
  std::string_view p, text;
  size_t& work;

  // Where the segment ends when it starts at text[at], or kNoMatch.
  size_t matchAt(const Segment& seg, size_t at) {
    Token t;
    for (size_t q = seg.begin; q < seg.end; q = t.end) {
      if (at >= text.size()) return kNoMatch;
      parseToken(p, q, t);
      ++work;
      if (!tokenMatches(p, t, readChar(text, at))) return kNoMatch;
    }
    return at;
  }
  // Whether text[from, to) holds a "/"; from moves on to to, so a walk
  // over ascending offsets reads each character once.
  bool slashIn(size_t& from, size_t to) {
    bool found = false;
    for (; from < to; ++from, ++work) found = found || text[from] == '/';
    return found;
  }
  void step(size_t& at) {
    ++work;
    readChar(text, at);
  }
};

// Offsets where a star may begin, ascending, at most one in each stretch of
// text between two "/": the earliest one there leaves its star the most
// room, since a star can reach up to the next "/" and no further.
class Resumes {
 public:
  size_t size() const { return count_; }
  size_t operator[](size_t i) const { return i < kInline ? inline_[i] : spill_[i - kInline]; }
  void push(size_t at) {
    if (count_ < kInline)
      inline_[count_] = at;
    else
      spill_.push_back(at);
    ++count_;
  }
  void clear() {
    count_ = 0;
    spill_.clear();
  }

 private:
  static constexpr size_t kInline = 8;
  std::array<size_t, kInline> inline_{};
  std::vector<size_t> spill_;
  size_t count_ = 0;
};

bool matchLowered(std::string_view p, std::string_view text, size_t& work) {
  Token t;
  for (size_t at = 0; at < p.size(); at = t.end)
    if (!parseToken(p, at, t)) return false;

  Matcher m{p, text, work};
  Segment seg = segmentAt(p, 0);
  size_t end = m.matchAt(seg, 0);
  if (end == kNoMatch) return false;
  if (seg.last) return end == text.size();

  Resumes resumes, next;
  resumes.push(end);
  for (;;) {
    seg = segmentAt(p, skipStars(p, seg.end));
    if (seg.last) break;
    // Each start offset is tried once: the stretches of the resumes are
    // disjoint and ascending, and so are the ends found in them.
    next.clear();
    size_t scanned = 0;  // text from next.back() up to here holds no "/"
    for (size_t r = 0; r < resumes.size(); ++r) {
      for (size_t s = resumes[r]; s < text.size(); m.step(s)) {
        size_t e = m.matchAt(seg, s);
        if (e != kNoMatch) {
          if (next.size() == 0 || m.slashIn(scanned, e)) {
            next.push(e);
            scanned = e;
          }
          // Without a "/" in the segment every later end lies in this stretch.
          if (!seg.takesSlash) break;
        }
        if (text[s] == '/') break;  // the star stops before it
      }
    }
    if (next.size() == 0) return false;
    std::swap(resumes, next);
  }

  // The last segment ends the text: it starts seg.length characters before
  // the end, which some star must reach.
  size_t chars = 0;
  for (size_t at = 0; at < text.size(); m.step(at)) ++chars;
  if (chars < seg.length) return false;
  size_t start = 0;
  for (size_t i = 0; i < chars - seg.length; ++i) m.step(start);
  size_t r = resumes.size();
  while (r > 0 && resumes[r - 1] > start) --r;
  if (r == 0) return false;
  size_t from = resumes[r - 1];
  if (m.slashIn(from, start)) return false;
  return m.matchAt(seg, start) == text.size();
}

bool isAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

bool matchWildcardCounted(std::string_view pattern, std::string_view text, size_t& work) {
  if (isAscii(pattern) && isAscii(text)) return matchLowered(pattern, text, work);
  return matchLowered(ToLower(pattern), ToLower(text), work);
}

bool matchWildcard(std::string_view pattern, std::string_view text) {
  size_t work = 0;
  return matchWildcardCounted(pattern, text, work);
}

}  // namespace solvane
