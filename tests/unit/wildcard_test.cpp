#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "util/wildcard.h"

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

// The work of a match (text characters read) stays within a small multiple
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
