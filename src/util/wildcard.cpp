#include "util/wildcard.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "util/unicode.h"

namespace solvane {

namespace {

// Invalid UTF-8 bytes stand for themselves, apart from every code point.
constexpr int kRawByteBase = 0x110000;
constexpr size_t kNone = static_cast<size_t>(-1);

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
  size_t setBegin = 0;   // Set: its first range in the ranges parsed
  size_t setEnd = 0;     // Set: past its last range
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

// A set's characters and ranges, as [lo, hi].
using Ranges = std::vector<std::pair<int, int>>;

// Parses the token starting at p[at], adding a set's ranges to ranges;
// false where the pattern is malformed.
bool parseToken(std::string_view p, size_t at, Token& t, Ranges& ranges) {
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
      t.setBegin = ranges.size();
      for (bool first = true;; first = false) {
        if (q >= p.size()) return false;
        if (p[q] == ']' && !first) break;
        int lo = 0, hi = 0;
        if (!readSetChar(p, q, lo)) return false;
        hi = lo;
        if (q < p.size() && p[q] == '-' && (++q, !readSetChar(p, q, hi))) return false;
        ranges.emplace_back(lo, hi);
      }
      t.setEnd = ranges.size();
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

// The text as places in its sorted distinct characters (its alphabet). Kept
// per thread: the masks of a list are matched one after another against the
// same text.
struct Text {
  std::string bytes;              // what it was read from
  std::vector<int> alphabet;      // ascending
  std::vector<uint32_t> letters;  // each character's place in alphabet
  uint32_t slash = UINT32_MAX;    // the place of "/", if the text has one
  size_t lastSlash = kNone;       // the offset of the last "/"

  void read(std::string_view s) {
    bytes.assign(s);
    letters.clear();
    lastSlash = kNone;
    for (size_t i = 0; i < s.size();) {
      int c = readChar(s, i);
      if (c == '/') lastSlash = letters.size();
      letters.push_back(static_cast<uint32_t>(c));
    }
    alphabet.assign(letters.begin(), letters.end());
    std::sort(alphabet.begin(), alphabet.end());
    alphabet.erase(std::unique(alphabet.begin(), alphabet.end()), alphabet.end());
    for (size_t c = 0, r = 0; c < below.size(); ++c) {
      while (r < alphabet.size() && alphabet[r] < static_cast<int>(c)) ++r;
      below[c] = static_cast<uint32_t>(r);
    }
    for (auto& l : letters) l = place(static_cast<int>(l));
    slash = place('/');
  }
  // How many alphabet characters sort below ch.
  size_t rank(int ch) const {
    if (ch >= 0 && ch < static_cast<int>(below.size())) return below[ch];
    return static_cast<size_t>(std::lower_bound(alphabet.begin(), alphabet.end(), ch) - alphabet.begin());
  }
  // The place of ch in the alphabet, or UINT32_MAX.
  uint32_t place(int ch) const {
    size_t r = rank(ch);
    return r < alphabet.size() && alphabet[r] == ch ? static_cast<uint32_t>(r) : UINT32_MAX;
  }
  // The places [first, last) of the characters in [lo, hi].
  std::pair<size_t, size_t> span(int lo, int hi) const { return {rank(lo), rank(hi + 1)}; }

 private:
  std::array<uint32_t, 129> below{};  // rank of each ASCII character and 128
};

using Word = uint64_t;
constexpr size_t kBits = 64;

Word bitOf(size_t i) { return Word{1} << (i % kBits); }
// Without a popcount instruction in the target, std::popcount is a call.
size_t countBits(Word m) {
  m -= (m >> 1) & 0x5555555555555555ULL;
  m = (m & 0x3333333333333333ULL) + ((m >> 2) & 0x3333333333333333ULL);
  m = (m + (m >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<size_t>((m * 0x0101010101010101ULL) >> 56);
}
// The 64 bits of v from bit at on; v has a word past the one at is in.
Word bitsFrom(const Word* v, size_t at) {
  size_t w = at / kBits, r = at % kBits;
  return r == 0 ? v[w] : (v[w] >> r) | (v[w + 1] << (kBits - r));
}
// The bits of word w that stand for [from, to).
Word rangeMask(size_t w, size_t from, size_t to) {
  Word mask = ~Word{0};
  if (w == from / kBits) mask &= ~(bitOf(from) - 1);
  if (w == to / kBits) mask &= bitOf(to) - 1;
  return mask;
}

// The pattern as an automaton run over all its positions at once, one bit
// per state: state j has matched the first j star-free tokens, and a star
// before token j lets state j stay on any character but "/". Each text
// character costs a pass over the words holding live states, and a star
// state drops the states below it that it covers, so a mask of short pieces
// between stars keeps about one word alive: a pass over the text, whatever
// the pieces.
struct Automaton {
  size_t positions = 0;      // star-free tokens
  size_t words = 0;          // per state vector
  size_t stride = 0;         // of follow and star: words and a zero word, read past the last
  std::vector<Word> star;    // states with a star
  std::vector<Word> follow;  // per alphabet place: the states a character leads into
  // For each state, the last token before it that can take "/", plus one
  // (0 for none): the text a star covers holds no "/", so a star state
  // covers the states below it back to such a token.
  std::vector<size_t> slashFloor;
  Ranges ranges;                // of every set, in pattern order
  std::vector<Word> members;    // of one set, over a large alphabet
  std::vector<Word> questions;   // the states a "?" leads into
  std::vector<Word> everywhere;  // the states of wide sets, but for left
  std::vector<std::pair<size_t, size_t>> left;  // (place, state) a wide set leaves out
  std::vector<Word> live;

  // Marks the alphabet characters the set takes as leading into state: one
  // by one, or, when it takes most of them, as every character but the
  // ones it leaves. False when it takes none of them.
  bool addSet(const Ranges& ranges, const Token& t, const Text& text, size_t state, bool& takesSlash,
              size_t& work) {
    const size_t size = text.alphabet.size(), count = size / kBits + 1;
    // Most texts have under 256 distinct characters: no vector to fill.
    Word inPlace[4];
    if (count > 4) members.resize(count);
    Word* const in = count > 4 ? members.data() : inPlace;
    for (size_t w = 0; w < count; ++w) in[w] = 0;
    bool slashIn = false;
    for (size_t r = t.setBegin; r < t.setEnd; ++r) {
      auto [lo, hi] = ranges[r];
      slashIn = slashIn || (lo <= '/' && '/' <= hi);
      auto [first, last] = text.span(lo, hi);
      for (size_t w = first / kBits; first < last && w * kBits < last; ++w) in[w] |= rangeMask(w, first, last);
    }
    takesSlash = slashIn != t.negate;
    size_t taken = 0;
    for (size_t w = 0; w < count; ++w) taken += countBits(in[w]);
    if (t.negate) taken = size - taken;
    if (taken == 0) return false;
    bool wide = taken > size - taken;
    if (wide) everywhere[state / kBits] |= bitOf(state);
    // The places to mark one by one: taken ones, or left ones when wide.
    bool invert = t.negate != wide;
    Word* const rows = follow.data();
    const size_t rowStride = stride;
    for (size_t w = 0; w < count; ++w) {
      Word m = invert ? ~in[w] : in[w];
      if (w + 1 == count) m &= bitOf(size) - 1;
      for (; m != 0; m &= m - 1, ++work) {
        size_t place = w * kBits + static_cast<size_t>(std::countr_zero(m));
        if (wide)
          left.emplace_back(place, state);
        else
          rows[place * rowStride + state / kBits] |= bitOf(state);
      }
    }
    return true;
  }

  // False when the pattern is malformed or some token takes no character
  // of the text.
  bool build(std::string_view p, const Text& text, std::vector<Token>& tokens, size_t& work) {
    tokens.clear();
    ranges.clear();
    positions = 0;
    Token t;
    for (size_t at = 0; at < p.size(); at = t.end) {
      if (!parseToken(p, at, t, ranges)) return false;
      if (t.kind == Kind::Star && !tokens.empty() && tokens.back().kind == Kind::Star) continue;
      tokens.push_back(t);
      positions += t.kind != Kind::Star;
    }
    size_t length = text.letters.size();
    bool starred = positions < tokens.size();
    if (positions > length || (!starred && positions != length)) return false;

    words = positions / kBits + 1;
    stride = words + 1;
    size_t size = text.alphabet.size();
    star.assign(stride, 0);
    follow.assign(size * stride, 0);
    slashFloor.assign(positions + 1, 0);
    work += size * words;
    questions.assign(words, 0);
    everywhere.assign(words, 0);
    left.clear();
    bool hasQuestions = false;
    // Locals: stores through these could otherwise alias the sizes.
    Word* const starBits = star.data();
    Word* const questionBits = questions.data();
    Word* const rows = follow.data();
    size_t* const floors = slashFloor.data();
    const size_t rowStride = stride;
    size_t j = 0, floor = 0;
    for (const Token& tok : tokens) {
      if (tok.kind == Kind::Star) {
        starBits[j / kBits] |= bitOf(j);
        continue;
      }
      size_t state = j + 1;
      bool takesSlash = false;
      switch (tok.kind) {
        case Kind::Literal: {
          uint32_t a = text.place(tok.ch);
          if (a == UINT32_MAX) return false;
          rows[a * rowStride + state / kBits] |= bitOf(state);
          takesSlash = tok.ch == '/';
          break;
        }
        case Kind::Any:
          if (size == (text.slash == UINT32_MAX ? 0 : 1)) return false;
          questionBits[state / kBits] |= bitOf(state);
          hasQuestions = true;
          break;
        case Kind::Set:
          if (!addSet(ranges, tok, text, state, takesSlash, work)) return false;
          break;
        case Kind::Star: break;
      }
      if (takesSlash) floor = state;
      floors[state] = floor;
      j = state;
    }
    if (hasQuestions || !left.empty() || std::any_of(everywhere.begin(), everywhere.end(), [](Word w) { return w; }))
      for (size_t a = 0; a < size; ++a)
        for (size_t w = 0; w < words; ++w) follow[a * stride + w] |= everywhere[w] | (a != text.slash ? questions[w] : 0);
    for (auto [place, state] : left) follow[place * stride + state / kBits] &= ~bitOf(state);
    return true;
  }

  // The usual mask, fewer than 64 positions: the states fit in one word.
  bool runOneWord(const Text& text, size_t& work) const {
    const Word stars = star[0], accept = bitOf(positions);
    const size_t length = text.letters.size();
    Word s = 1;
    for (size_t i = 0; i < length; ++i) {
      uint32_t a = text.letters[i];
      s = ((s << 1) & follow[a * stride]) | (a == text.slash ? 0 : s & stars);
      if (s == 0) return work += i + 1, false;
      if (Word covered = s & stars) {
        size_t covering = kBits - 1 - static_cast<size_t>(std::countl_zero(covered));
        bool restSlashFree = text.lastSlash == kNone || i >= text.lastSlash;
        if (restSlashFree && covering == positions) return work += i + 1, true;
        s &= ~rangeMask(0, restSlashFree ? 0 : slashFloor[covering], covering);
      }
    }
    work += length;
    return (s & accept) != 0;
  }

  // Longer masks: while the live states span fewer than 64 states they are
  // one word from the lowest of them, base, on; past that, one bit per
  // state in live.
  bool run(const Text& text, size_t& work) {
    if (words == 1) return runOneWord(text, work);
    const size_t length = text.letters.size();
    Word s = 1;
    size_t base = 0;
    for (size_t i = 0; i < length; ++i) {
      uint32_t a = text.letters[i];
      const Word* row = &follow[a * stride];
      const Word stars = bitsFrom(star.data(), base);
      Word next = ((s << 1) & bitsFrom(row, base)) | (a == text.slash ? 0 : s & stars);
      ++work;
      if ((s >> (kBits - 1)) != 0 && (row[(base + kBits) / kBits] & bitOf(base + kBits)) != 0) {
        // The states outgrow the word: on with every word.
        live.assign(stride, 0);
        live[base / kBits] |= next << (base % kBits);
        if (base % kBits != 0) live[base / kBits + 1] |= next >> (kBits - base % kBits);
        live[(base + kBits) / kBits] |= bitOf(base + kBits);
        return runWords(text, i + 1, work);
      }
      if (next == 0) return false;
      if (Word covered = next & stars) {
        size_t covering = base + kBits - 1 - static_cast<size_t>(std::countl_zero(covered));
        bool restSlashFree = text.lastSlash == kNone || i >= text.lastSlash;
        if (restSlashFree && covering == positions) return true;
        size_t from = std::max(restSlashFree ? 0 : slashFloor[covering], base);
        next &= ~rangeMask(0, from - base, covering - base);
      }
      size_t shift = static_cast<size_t>(std::countr_zero(next));
      s = next >> shift;
      base += shift;
    }
    return positions >= base && positions - base < kBits && ((s >> (positions - base)) & 1) != 0;
  }

  // The states in live, from text[from] on.
  bool runWords(const Text& text, size_t from, size_t& work) {
    // Locals: stores through live could otherwise alias the sizes.
    Word* const states = live.data();
    const Word* const stars = star.data();
    const Word* const table = follow.data();
    const size_t count = words, rowStride = stride, last = positions, length = text.letters.size();
    const uint32_t slashPlace = text.slash;
    const size_t lastSlash = text.lastSlash;
    size_t lo = 0, hi = count - 1;  // the words that may hold live states
    while (states[lo] == 0) ++lo;
    while (states[hi] == 0) --hi;
    for (size_t i = from; i < length; ++i) {
      uint32_t a = text.letters[i];
      const Word* next = table + a * rowStride;
      Word keep = a == slashPlace ? 0 : ~Word{0};
      // A word past hi only if the top state of hi may move into it.
      size_t top = (states[hi] >> (kBits - 1)) != 0 && hi + 1 < count ? hi + 1 : hi;
      Word carry = 0;
      for (size_t w = lo; w <= top; ++w) {
        Word s = states[w];
        states[w] = (((s << 1) | carry) & next[w]) | (s & stars[w] & keep);
        carry = s >> (kBits - 1);
      }
      work += top - lo + 1;
      while (lo <= top && states[lo] == 0) ++lo;
      if (lo > top) return false;
      for (hi = top; states[hi] == 0;) --hi;

      // The highest live star state covers the states below it.
      size_t w = hi + 1;
      Word covered = 0;
      while (w-- > lo && (covered = states[w] & stars[w]) == 0) {
      }
      if (covered == 0) continue;
      size_t covering = w * kBits + (kBits - 1 - static_cast<size_t>(std::countl_zero(covered)));
      bool restSlashFree = lastSlash == kNone || i >= lastSlash;
      if (restSlashFree && covering == last) return true;
      size_t lowest = lo * kBits + static_cast<size_t>(std::countr_zero(states[lo]));
      if (lowest == covering) continue;  // nothing below it to drop
      size_t clearFrom = std::max(restSlashFree ? 0 : slashFloor[covering], lowest);
      for (size_t d = clearFrom / kBits; d * kBits < covering; ++d) states[d] &= ~rangeMask(d, clearFrom, covering);
      while (states[lo] == 0) ++lo;
    }
    return (states[last / kBits] & bitOf(last)) != 0;
  }
};

bool matchLowered(std::string_view p, std::string_view s, size_t& work) {
  // One match per thread at a time: the buffers keep their capacity.
  thread_local Text text;
  thread_local Automaton automaton;
  thread_local std::vector<Token> tokens;
  if (s != text.bytes) text.read(s);
  return automaton.build(p, text, tokens, work) && automaton.run(text, work);
}

bool isAscii(std::string_view s) {
  uint64_t high = 0;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t chunk;
    std::memcpy(&chunk, s.data() + i, 8);
    high |= chunk;
  }
  for (; i < s.size(); ++i) high |= static_cast<unsigned char>(s[i]);
  return (high & 0x8080808080808080ULL) == 0;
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
