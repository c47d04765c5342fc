#include "util/wildcard.h"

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

constexpr size_t kNoMatch = static_cast<size_t>(-1);

// A star-free run of tokens, tokens[begin, end): each takes exactly one
// character.
struct Segment {
  size_t begin = 0, end = 0;
  bool takesSlash = false;  // some token can match "/"
  bool last = false;        // no star follows
  size_t length() const { return end - begin; }
};

// The pattern as tokens (runs of stars as one) and the text as characters,
// in buffers each thread reuses; work counts the text characters read.
struct Matcher {
  std::string_view p;
  const std::vector<Token>& tokens;
  const std::vector<int>& text;
  size_t& work;

  // The segment starting at tokens[at], which follows a star or begins the
  // pattern.
  Segment segmentAt(size_t at) const {
    Segment seg{at, at};
    for (; seg.end < tokens.size() && tokens[seg.end].kind != Kind::Star; ++seg.end)
      seg.takesSlash = seg.takesSlash || tokenMatches(p, tokens[seg.end], '/');
    seg.last = seg.end == tokens.size();
    return seg;
  }
  // Where the segment ends when it starts at text[at], or kNoMatch.
  size_t matchAt(const Segment& seg, size_t at) {
    if (text.size() - at < seg.length()) return kNoMatch;
    for (size_t k = seg.begin; k < seg.end; ++k, ++at) {
      ++work;
      if (!tokenMatches(p, tokens[k], text[at])) return kNoMatch;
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
};

// Offsets where a star may begin, ascending, at most one in each stretch of
// text between two "/": the earliest one there leaves its star the most
// room, since a star can reach up to the next "/" and no further.
using Resumes = std::vector<size_t>;

// The greedy walk: each star-free segment is placed at its earliest offset
// that a star can reach, the last one at the end of the text.
bool matchSegments(Matcher& m, Resumes& resumes, Resumes& next) {
  Segment seg = m.segmentAt(0);
  size_t end = m.matchAt(seg, 0);
  if (end == kNoMatch) return false;
  if (seg.last) return end == m.text.size();

  resumes.assign(1, end);
  for (;;) {
    seg = m.segmentAt(seg.end + 1);
    if (seg.last) break;
    // Each start offset is tried once: the stretches of the resumes are
    // disjoint and ascending, and so are the ends found in them.
    next.clear();
    size_t scanned = 0;  // text from next.back() up to here holds no "/"
    for (size_t r : resumes) {
      for (size_t s = r; s < m.text.size(); ++s) {
        size_t e = m.matchAt(seg, s);
        if (e != kNoMatch) {
          if (next.empty() || m.slashIn(scanned, e)) {
            next.push_back(e);
            scanned = e;
          }
          // Without a "/" in the segment every later end lies in this stretch.
          if (!seg.takesSlash) break;
        }
        if (m.text[s] == '/') break;  // the star stops before it
      }
    }
    if (next.empty()) return false;
    std::swap(resumes, next);
  }

  // The last segment ends the text; the last resume before its start must
  // reach it.
  if (m.text.size() < seg.length()) return false;
  size_t start = m.text.size() - seg.length();
  size_t r = resumes.size();
  while (r > 0 && resumes[r - 1] > start) --r;
  if (r == 0) return false;
  size_t from = resumes[r - 1];
  return !m.slashIn(from, start) && m.matchAt(seg, start) == m.text.size();
}

bool matchLowered(std::string_view p, std::string_view text, size_t& work) {
  // One match per thread at a time: the buffers keep their capacity.
  thread_local std::vector<Token> tokens;
  thread_local std::vector<int> chars;
  thread_local Resumes resumes, next;
  tokens.clear();
  Token t;
  for (size_t at = 0; at < p.size(); at = t.end) {
    if (!parseToken(p, at, t)) return false;
    if (t.kind != Kind::Star || tokens.empty() || tokens.back().kind != Kind::Star) tokens.push_back(t);
  }
  chars.clear();
  for (size_t i = 0; i < text.size();) chars.push_back(readChar(text, i));
  work += chars.size();
  Matcher m{p, tokens, chars, work};
  return matchSegments(m, resumes, next);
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
