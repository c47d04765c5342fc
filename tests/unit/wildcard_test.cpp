#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "util/unicode.h"
#include "util/wildcard.h"
#include "wildcard_reference.h"

using namespace solvane;

namespace {

struct Case {
  std::string pattern;
  std::string text;
  bool want;
};

void expectAll(const std::vector<Case>& cases) {
  for (const auto& c : cases)
    EXPECT_EQ(matchWildcard(c.pattern, c.text), c.want)
        << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
}

}  // namespace

TEST(MatchWildcard, StarsQuestionMarksAndSlash) {
  expectAll({
      {"*!*@192.0.2.*", "nick!user@192.0.2.7", true},
      {"*!*@192.0.2.*", "nick!user@192.0.3.7", false},
      {"a*b", "aXb", true},
      {"a*b", "ab", true},
      {"a*b", "a/b", false},
      {"a?b", "a/b", false},
      {"a?b", "ab", false},
      {"*", "", true},
      {"*", "a/b", false},
      {"*/*", "a/b", true},
      {"a/b", "a/b", true},
      {"a[/]b", "a/b", true},
      // The set takes the "/" the stars may not: needs a later split than
      // the earliest match of the first set.
      {"*[a/]*b", "a/xb", true},
      {"*a*b", "xaxbxab", true},
      {"*a*b", "xaxbxa", false},
      {"abc", "abcd", false},
      {"abc", "ab", false},
      {"", "", true},
      {"", "a", false},
      {"**", "abc", true},
  });
}

TEST(MatchWildcard, SetsRangesAndNegation) {
  expectAll({
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[xa-cz]", "z", true},
      {"[0-9][0-9]", "42", true},
      {"[^a-c]", "d", true},
      {"[^a-c]", "b", false},
      {"[^a]", "/", true},
      {"[^^]", "^", false},
      {"[a^]", "^", true},
      // "!" is an ordinary set member, not a negation.
      {"[!a]", "!", true},
      {"[!a]", "b", false},
      {"[a]", "aa", false},
  });
}

TEST(MatchWildcard, Escapes) {
  expectAll({
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"a\\?b", "a?b", true},
      {"a\\?b", "axb", false},
      {"\\[a]", "[a]", true},
      {"[\\]]", "]", true},
      {"[\\-]", "-", true},
      {"[a\\-z]", "-", true},
      {"[a\\-z]", "b", false},
      {"[\\^a]", "^", true},
      {"\\\\", "\\", true},
  });
}

TEST(MatchWildcard, MalformedPatternsMatchNothing) {
  expectAll({
      {"[abc", "a", false},
      {"[abc", "[abc", false},
      {"*[abc", "x[abc", false},
      {"[]", "]", false},
      {"[]a]", "a", false},
      {"[]a]", "]a]", false},
      {"[^]", "x", false},
      {"[a-]", "a", false},
      {"[-a]", "a", false},
      {"[a-c-e]", "b", false},
      {"[a\\", "a", false},
      {"a\\", "a\\", false},
      {"a\\", "a", false},
      // A fault after a mismatch still spoils the whole pattern.
      {"*x[", "ax", false},
  });
}

TEST(MatchWildcard, CaseAndCodePoints) {
  expectAll({
      {"ALICE!*@*", "alice!u@host", true},
      {"alice!*@*", "ALICE!u@HOST", true},
      {"[A-C]", "b", true},
      {"[a-c]", "B", true},
      {"CAF\xC3\x89", "caf\xC3\xA9", true},         // CAFÉ / café
      {"caf?", "CAF\xC3\x89", true},                 // "?" takes all of É
      {"??", "\xC3\xA9", false},
      {"\xC3\xA0*", "\xC3\x80" "bc", true},          // à* / Àbc
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\x89", true},     // [à-ÿ] / É
      {"[^\xC3\xA9]", "\xC3\x89", false},            // [^é] / É
      {"\\\xC3\x89", "\xC3\xA9", true},              // \É / é
      {"\xE2\x84\xAA" "ing", "\xE2\x84\xAA" "ING", true},  // Kelvin sign
      // Invalid bytes are characters of their own.
      {"?", "\xFF", true},
      {"a\xFF", "A\xFF", true},
      {"\xFF", "\xFE", false},
  });
}

TEST(MatchWildcard, CostStaysLinearInTheText) {
  std::string manyStars;
  for (int i = 0; i < 40; ++i) manyStars += "*a";
  std::string as(5000, 'a');
  EXPECT_FALSE(matchWildcard(manyStars + "*b", as));
  EXPECT_TRUE(matchWildcard(manyStars + "*b", as + "b"));
  // A pattern longer than the inline position buffer.
  std::string questions(700, '?');
  EXPECT_TRUE(matchWildcard(questions, std::string(700, 'z')));
  EXPECT_FALSE(matchWildcard(questions, std::string(699, 'z')));
  EXPECT_TRUE(matchWildcard(questions + "*", std::string(701, 'z')));
}

namespace {

// The pieces the differential test builds patterns from, each one token.
const std::vector<std::string> kPieces = {"a", "b", "/", "?", "*", "[a/]", "[^a]", "\\*"};

// Straightforward recursive matching over the pieces: the reference the
// matcher is compared with on short inputs.
bool referenceMatch(const std::vector<int>& pat, size_t i, const std::string& text, size_t j) {
  if (i == pat.size()) return j == text.size();
  const std::string& piece = kPieces[pat[i]];
  if (piece == "*") {
    for (size_t k = j;; ++k) {
      if (referenceMatch(pat, i + 1, text, k)) return true;
      if (k == text.size() || text[k] == '/') return false;
    }
  }
  if (j == text.size()) return false;
  char c = text[j];
  bool ok = piece == "?"      ? c != '/'
            : piece == "[a/]" ? c == 'a' || c == '/'
            : piece == "[^a]" ? c != 'a'
            : piece == "\\*"  ? c == '*'
                              : c == piece[0];
  return ok && referenceMatch(pat, i + 1, text, j + 1);
}

}  // namespace

TEST(MatchWildcard, AgreesWithAReferenceOnShortInputs) {
  std::mt19937 rng(12345);
  const std::string textChars = "ab/*";
  for (int round = 0; round < 50000; ++round) {
    std::vector<int> pat(rng() % 7);
    std::string pattern;
    for (int& piece : pat) {
      piece = static_cast<int>(rng() % kPieces.size());
      pattern += kPieces[piece];
    }
    std::string text(rng() % 9, ' ');
    for (char& c : text) c = textChars[rng() % textChars.size()];
    ASSERT_EQ(matchWildcard(pattern, text), referenceMatch(pat, 0, text, 0))
        << "pattern \"" << pattern << "\" text \"" << text << "\"";
  }
}

// The work of a match (words of state written) stays within a small multiple
// of the input for the shapes that used to cost the square of the stars, or
// of the pattern times the text.
TEST(MatchWildcard, WorkStaysLinearForPathologicalMasks) {
  struct WorkCase {
    std::string name, pattern, text;
    bool want;
  };
  std::string stars(4000, '*');
  std::string longName(4000, 'a');
  std::string starA;
  for (int i = 0; i < 2000; ++i) starA += "*a";
  std::string slashes;
  for (int i = 0; i < 1000; ++i) slashes += "ab/";
  std::vector<WorkCase> cases = {
      {"4000 stars against a nick!user@host", stars, "nick!user@host.example", true},
      {"4000 stars around a host", stars + "!" + stars + "@" + stars + "x", "nick!user@" + longName, false},
      {"a real-name mask of 4000 stars and a miss", stars + "b", longName, false},
      {"a real-name mask of 4000 stars and a hit", stars + "a", longName, true},
      {"2000 star pieces against 4000 letters", starA + "*b", longName, false},
      {"stars and sets across slashes", "*[a/]*" + stars + "b*", slashes + "xyz", false},
  };
  for (const auto& c : cases) {
    size_t work = 0;
    EXPECT_EQ(matchWildcardCounted(c.pattern, c.text, work), c.want) << c.name;
    EXPECT_LE(work, 8 * (c.pattern.size() + c.text.size())) << c.name;
  }
}

namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace

// Masks whose states span several words of the bit-parallel matcher, and
// texts where the "/" limits what a star may cover, against the plain
// matcher of wildcard_reference.h.
TEST(MatchWildcard, AgreesWithThePlainMatcherOnCraftedMasks) {
  const std::string q63 = repeat("?", 63), q64 = repeat("?", 64), a70 = repeat("a", 70);
  // A text of 300 distinct characters, and some of them.
  auto runes = [](int from, int count) {
    std::string out;
    for (int r = from; r < from + count; ++r) AppendRune(out, r);
    return out;
  };
  const std::string many = runes(0x4E00, 300);
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Word boundaries of the state vector.
      {q63, repeat("z", 63)},
      {q64, repeat("z", 64)},
      {q64, repeat("z", 63)},
      {q64 + "?", repeat("z", 65)},
      {"*" + q63 + "a", repeat("b", 80) + "a"},
      {"*" + q64 + "a", repeat("b", 64) + "a"},
      {"*" + q64 + "a", repeat("b", 63) + "a"},
      {a70 + "*b", a70 + "xb"},
      {a70 + "*b", a70 + "x/b"},
      {"*" + a70 + "*", repeat("a", 69) + "/" + a70},
      {"?????*" + a70 + "b", "xxxxx" + repeat("a", 72) + "b"},
      {"???*" + a70 + "?b", "xxx" + repeat("a", 80) + "cb"},
      {repeat("*a", 70) + "*b", repeat("a", 100) + "b"},
      // Live states over 64 apart: a long piece tried at every offset.
      {"*" + repeat("a", 100) + "b", repeat("a", 150) + "b"},
      {"*" + repeat("a", 100) + "b", repeat("a", 150) + "c"},
      {"*" + repeat("a", 100) + "b*" + a70 + "c", repeat("a", 120) + "b" + repeat("a", 100) + "c"},
      {"*" + repeat("a", 100) + "b*" + a70 + "c", repeat("a", 120) + "b" + repeat("a", 69) + "c"},
      {"*[/b]*" + repeat("a", 80) + "*[/c]*" + repeat("a", 70) + "*d", "b" + repeat("a", 90) + "/" + repeat("a", 80) + "d"},
      {"*[/b]*" + repeat("a", 80) + "*[/c]*" + repeat("a", 70) + "*d", "b" + repeat("a", 90) + "/c" + repeat("a", 80) + "/d"},
      {"*" + repeat("a", 70) + "/*" + repeat("?", 70) + "*", repeat("a", 100) + "/" + repeat("a", 100) + "/"},
      {"*" + a70 + "*[a/]*b", repeat("a", 75) + "a/xb"},
      {repeat("*a", 70) + "*b", repeat("a", 69) + "b"},
      // Near misses for every star piece.
      {repeat("*ab?", 30) + "*c", repeat("abx", 40) + "c"},
      {repeat("*ab?", 30) + "*c", repeat("abx", 29) + "c"},
      {repeat("*[ab][bc]", 40), repeat("ab", 40)},
      // A star stops at "/"; a set or a literal may take it.
      {"*/*/*/*", "a/b/c/d"},
      {"*/*/*/*", "a/b/c"},
      {"*/*/*/*", "a/b/c/d/e"},
      {"*[a/]*" + repeat("*a", 40) + "b", repeat("a/", 30) + "b"},
      {"*[a/]*" + repeat("*a", 40) + "b", "/" + repeat("a", 40) + "b"},
      {"*[a/]*" + repeat("*a", 40) + "b", "/" + repeat("a", 39) + "b"},
      {"*[/x]" + a70 + "*c", "q/" + a70 + "c"},
      {"*[/x]" + a70 + "*c", "q/" + a70 + "/c"},
      {"*[^a]*" + q64 + "*", "b/" + repeat("b", 64)},
      {"x*" + repeat("[^a]", 70), "x" + repeat("/", 70)},
      {repeat("*[^a]?", 40), repeat("/b", 40)},
      {repeat("*[^a]?", 40), repeat("b/", 40)},
      {"*a/b*" + repeat("?", 66) + "*/", "xa/b" + repeat("c", 66) + "/"},
      {"*a/b*" + repeat("?", 66) + "*/", "xa/b" + repeat("c", 65) + "/"},
      // Case, code points and raw bytes in long masks.
      {repeat("*\xC3\x89?", 35) + "*", repeat("\xC3\xA9x", 35)},
      {repeat("*[\xC3\xA0-\xC3\xBF]", 70), repeat("\xC3\x80", 70)},
      {repeat("*\xFF", 70), repeat("\xFF" "a", 70)},
      {repeat("*A", 70) + "*[B-C]", repeat("a", 70) + "c"},
      // Sets over an alphabet of more than 256 characters.
      {"*[" + runes(0x4E10, 1) + "-" + runes(0x4F00, 1) + "]*", many},
      {"*[^" + runes(0x4E05, 1) + "]" + runes(0x4E07, 1) + "*", many},
      {"*[^" + runes(0x4E06, 1) + "]" + runes(0x4E07, 1) + "*", many},
      {runes(0x4E00, 10) + "*[" + runes(0x4F20, 1) + "-" + runes(0x4F2B, 1) + "]", many},
      {runes(0x4E00, 10) + "*[" + runes(0x4F20, 1) + "-" + runes(0x4F2A, 1) + "]", many},
      // A fault after a long well-formed prefix.
      {"*" + a70 + "[", a70 + "["},
      {repeat("*a", 70) + "\\", repeat("a", 70) + "\\"},
  };
  for (const auto& [pattern, text] : cases)
    EXPECT_EQ(matchWildcard(pattern, text), reference::matchWildcard(pattern, text))
        << "pattern \"" << pattern << "\" text \"" << text << "\"";
}

// Random masks of up to a few hundred tokens against texts made from them
// with a few characters changed, so that most come close to matching.
TEST(MatchWildcard, AgreesWithThePlainMatcherOnRandomMasks) {
  struct Piece {
    std::string pattern, sample;  // sample: a text the piece matches
  };
  const std::vector<Piece> pieces = {
      {"a", "a"},       {"B", "b"},     {"/", "/"},       {"?", "c"},
      {"*", ""},        {"*", "ab"},    {"**", "/"},      {"[a/]", "/"},
      {"[^a]", "/"},    {"[a-c]", "B"}, {"[^/]", "a"},    {"\\*", "*"},
      {"\\a", "A"},     {"\xC3\xA9", "\xC3\x89"},          {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA0"},
      {"\xFF", "\xFF"}, {"[", "["},     {"]", "]"},       {"-", "-"},
  };
  const std::string noise = "ab/*-[\xC3\xA9\xFF";
  std::mt19937 rng(2027);
  for (int round = 0; round < 4000; ++round) {
    size_t count = round % 4 == 0 ? rng() % 200 : rng() % 12;
    // Some long masks have long star-free pieces.
    bool fewStars = round % 8 == 0;
    std::string pattern, text;
    for (size_t i = 0; i < count; ++i) {
      const Piece* piece = &pieces[rng() % pieces.size()];
      while (fewStars && piece->pattern[0] == '*' && rng() % 8 != 0) piece = &pieces[rng() % pieces.size()];
      pattern += piece->pattern;
      text += piece->sample;
    }
    for (size_t changes = rng() % 3; changes > 0 && !text.empty(); --changes) {
      size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0: text[at] = noise[rng() % noise.size()]; break;
        case 1: text.erase(at, 1); break;
        default: text.insert(at, 1, noise[rng() % noise.size()]);
      }
    }
    ASSERT_EQ(matchWildcard(pattern, text), reference::matchWildcard(pattern, text))
        << "pattern \"" << pattern << "\" text \"" << text << "\"";
  }
}

// Bans of the longest length a list takes, built to be near misses at every
// offset of a nick!user@host (or real name) the joining client chose: the
// work stays within a small multiple of the input, as for ordinary masks.
TEST(MatchWildcard, WorkStaysLinearForCraftedBans) {
  const std::string host = repeat("a", 30) + "!" + repeat("a", 10) + "@" + repeat("a", 63);
  const std::string varied = "abcdefghijklmnopqrstuvwxyz0123!ABCDEFGHIJ@k.l.m.n.o.p.q.r.s.t.u.v.w.x.y.z";
  std::string ladder = "*";
  for (char c = 'a'; c <= 'z'; ++c) ladder += std::string("[") + c + "-z]";
  struct WorkCase {
    std::string name, pattern, text;
  };
  const std::vector<WorkCase> cases = {
      {"a piece half the text long", "*" + repeat("a", 52) + "@!*", host},
      {"a set of many ranges taking the text", "*[" + repeat("b-z", 95) + "a]@!*", host},
      {"a run of large sets", "*" + repeat("[" + repeat("b-z", 7) + "a]", 12) + "@!*", host},
      {"a run of ? and a miss", "*" + repeat("?", 90) + "@!" + repeat("*", 150), host},
      {"star pieces of ?", repeat("*a?a?a", 15) + "*@!", host},
      {"pieces over 64 positions", "*" + repeat("a", 60) + "[ab]" + repeat("?", 40) + "*" + repeat("a", 80) + "[ab]*@!",
       repeat("a", 250) + "@"},
      {"pieces that take \"/\"", repeat("*[a/]?", 48) + "*xa", repeat("a/", 128) + "x"},
      {"a set for each letter", ladder + "*1", varied},
      {"2000 star pieces and a miss", repeat("*a", 2000) + "*@!", repeat("a", 4000) + "@a!"},
      {"a long piece, then 2000 star pieces", "*" + repeat("a", 70) + repeat("*a", 2000) + "*@!",
       repeat("a", 4000) + "@a!"},
  };
  for (const auto& c : cases) {
    size_t work = 0;
    EXPECT_EQ(matchWildcardCounted(c.pattern, c.text, work), reference::matchWildcard(c.pattern, c.text)) << c.name;
    EXPECT_LE(work, 8 * (c.pattern.size() + c.text.size())) << c.name;
  }
}
