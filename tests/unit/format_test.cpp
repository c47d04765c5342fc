/*
 * Checks the text that durations, Sprintf and the case functions produce, and the check that
 * compares a format with its arguments. Sprintf is held against literal text and, for its plain
 * formats, against fmt::sprintf given the same values. The format check is tested twice: a table
 * feeds it argument kinds at run time, and static assertions derive the kinds from real types, so
 * a mistake there stops the build instead of failing a test. Non-ASCII text is written as UTF-8
 * byte escapes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "util/format.h"
#include "util/unicode.h"

using namespace solvane;
using namespace std::chrono_literals;

// Units above the largest one needed are left out, but smaller ones stay even when zero: 3900s is
// one hour and 300s, so "1h5m0s". Hours are the largest unit, so a day is "24h0m0s". Below a
// second the unit changes to ms, µs or ns instead of printing a fraction of a second.
TEST(FormatDuration, GoStyleText) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {0s, "0s"},          {30s, "30s"},         {300s, "5m0s"},
      {3900s, "1h5m0s"},   {62500ms, "1m2.5s"},  {1500ms, "1.5s"},
      {250ms, "250ms"},    {3us, "3\xC2\xB5s"},  {7ns, "7ns"},
      {-90s, "-1m30s"},    {1800s, "30m0s"},     {86400s, "24h0m0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.want;
}

TEST(Sprintf, VerbRendering) {
  EXPECT_EQ(Sprintf("after %v", Duration(30s)), "after 30s");
  EXPECT_EQ(Sprintf("%v and %v", true, false), "true and false");
  EXPECT_EQ(Sprintf("failed: %v", Error{"no such file"}), "failed: no such file");
  // The empty argument still leaves the spaces on both sides of it, hence two in a row.
  EXPECT_EQ(Sprintf("%03d %s %s", 1, "", "x"), "001  x");
  EXPECT_EQ(Sprintf("(msg: %.5s...)", "abcdefgh"), "(msg: abcde...)");
  EXPECT_EQ(Sprintf("%.1f%%", 200.0 / 3), "66.7%");
  EXPECT_EQ(Sprintf("100%% %v", Duration(1s)), "100% 1s");
}

// Formats of bare %s, %d and %% skip the printf pass; they must print what
// printf prints for the same arguments.
TEST(Sprintf, PlainFormatsMatchPrintf) {
  // A null pointer under %s has to give the same text as fmt::sprintf gives, not crash.
  const char* none = nullptr;
  // The explicit length keeps the zero byte and the b after it; built from the literal alone, the
  // string would end at a.
  std::string withNul("a\0b", 3);
  EXPECT_EQ(Sprintf("%s!%s@%s", std::string("nick"), std::string_view("user"), "host"),
            fmt::sprintf("%s!%s@%s", "nick", "user", "host"));
  // The limits of 32 and 64 bits, signed and unsigned. The expected text comes from fmt::sprintf,
  // so its treatment of large unsigned values under %d is the rule here.
  EXPECT_EQ(Sprintf("%d %i %d %d", INT32_MIN, int64_t{INT64_MIN}, uint32_t{UINT32_MAX}, uint64_t{UINT64_MAX}),
            fmt::sprintf("%d %i %d %d", INT32_MIN, int64_t{INT64_MIN}, uint32_t{UINT32_MAX}, uint64_t{UINT64_MAX}));
  EXPECT_EQ(Sprintf("%d%s%d", short{-7}, "", static_cast<unsigned char>(200)),
            fmt::sprintf("%d%s%d", short{-7}, "", static_cast<unsigned char>(200)));
  EXPECT_EQ(Sprintf("[%s] 100%% %s", none, withNul), fmt::sprintf("[%s] 100%% %s", none, withNul));
  // Widths pad but never cut: 7 gives "007|  7|7|07", while 12345 is printed whole in all four.
  // The sign counts towards the width, so -1 under %03d is "-01".
  for (int v : {0, 7, 42, 421, 12345, -1, -42, -421})
    EXPECT_EQ(Sprintf("%03d|%3d|%1d|%02i", v, v, v, v), fmt::sprintf("%03d|%3d|%1d|%02i", v, v, v, v)) << v;
  EXPECT_EQ(Sprintf("%%%s%%", "x"), "%x%");
  EXPECT_EQ(Sprintf("%s%d%s%d%s%d%s%d%%%s", "a", 1, "b", 2, "c", 3, "d", 4, "e"), "a1b2c3d4%e");
  EXPECT_EQ(Sprintf("no conversions"), "no conversions");
  EXPECT_EQ(Sprintf(""), "");
}

// A kept result (a client ID, a stored reply) keeps its capacity too.
TEST(Sprintf, PlainResultsHoldNoSpareCapacity) {
  // Both results, 25 and 52 characters, are too long for the usual inline buffer of std::string,
  // whose fixed capacity would make a short result fail. They are built directly in the list and
  // read by reference, so no copy can trim the capacity before it is compared.
  for (const std::string& s : {Sprintf("%s_%d_%d", std::string("127.0.0.1"), 1799104570, 4692),
                               Sprintf("%05d %s %03d", 7, std::string(40, 'x'), 12345)})
    EXPECT_EQ(s.capacity(), s.size()) << s;
}

// The check every Sprintf, Logf, Fatalf and SendNumericf call passes when it
// compiles (tests/compile shows the calls themselves refused).
TEST(FormatCheck, ConversionsAgainstArgumentKinds) {
  using K = ArgKind;
  using P = FormatProblem;
  struct Case {
    const char* format;
    // One kind for each argument, in order. A * takes an Integer of its own ahead of the value, so
    // "%*d %.*f %.1f%%" needs five, and in "%.*s" with a single Integer the star uses it up and
    // leaves nothing for the s.
    std::vector<ArgKind> kinds;
    FormatProblem want;
  } cases[] = {
      {"plain text", {}, P::None},
      {"100%% sure", {}, P::None},
      {"%s %d %v", {K::Text, K::Integer, K::Value}, P::None},
      {"%03d|%-10s|%.5s|%+d|% i|%#x|%o|%X|%u", {K::Integer, K::Text, K::Text, K::Integer, K::Integer, K::Integer,
                                               K::Integer, K::Integer, K::Integer}, P::None},
      {"%*d %.*f %.1f%%", {K::Integer, K::Integer, K::Integer, K::Floating, K::Floating}, P::None},
      {"%c%c", {K::Character, K::Integer}, P::None},
      {"%v %v %v %v %v %v", {K::Boolean, K::Integer, K::Character, K::Floating, K::Text, K::Value}, P::None},
      {"%s", {K::Value}, P::None},  // a duration or an error as its text
      {"%d", {K::Text}, P::ArgumentDoesNotFitItsConversion},
      {"%s", {K::Integer}, P::ArgumentDoesNotFitItsConversion},
      {"%d", {K::Boolean}, P::ArgumentDoesNotFitItsConversion},
      {"%d", {K::Character}, P::ArgumentDoesNotFitItsConversion},
      {"%d", {K::Value}, P::ArgumentDoesNotFitItsConversion},  // printed as text, not a number
      {"%f", {K::Integer}, P::ArgumentDoesNotFitItsConversion},
      {"%c", {K::Text}, P::ArgumentDoesNotFitItsConversion},
      {"%v", {K::Other}, P::ArgumentDoesNotFitItsConversion},
      {"%*d", {K::Text, K::Integer}, P::ArgumentDoesNotFitItsConversion},
      {"%s and %s", {K::Text}, P::MoreConversionsThanArguments},
      {"%.*s", {K::Integer}, P::MoreConversionsThanArguments},
      {"%s", {K::Text, K::Text}, P::MoreArgumentsThanConversions},
      {"no verbs", {K::Integer}, P::MoreArgumentsThanConversions},
      {"100%", {}, P::LonePercentAtTheEnd},
      {"%-5", {K::Integer}, P::ConversionWithoutVerb},
      {"%y", {K::Integer}, P::UnknownVerb},
      {"%ld", {K::Integer}, P::LengthModifier},
      {"%zu", {K::Integer}, P::LengthModifier},
      {"%1$s", {K::Text}, P::PositionalArgument},
  };
  // The casts make a failure print the enum values as plain numbers.
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<int>(CheckFormat(c.format, c.kinds)), static_cast<int>(c.want)) << c.format;
}

// Argument types as the check sees them.
static_assert(kFormatKind<std::string> == ArgKind::Text && kFormatKind<std::string_view> == ArgKind::Text &&
              kFormatKind<const char*> == ArgKind::Text && kFormatKind<char[6]> == ArgKind::Text);
// unsigned char counts as a number, unlike plain char below, so %d accepts the first and refuses
// the second.
static_assert(kFormatKind<int> == ArgKind::Integer && kFormatKind<int64_t> == ArgKind::Integer &&
              kFormatKind<size_t> == ArgKind::Integer && kFormatKind<unsigned char> == ArgKind::Integer);
static_assert(kFormatKind<char> == ArgKind::Character && kFormatKind<bool> == ArgKind::Boolean &&
              kFormatKind<double> == ArgKind::Floating);
static_assert(kFormatKind<Duration> == ArgKind::Value && kFormatKind<std::chrono::seconds> == ArgKind::Value &&
              kFormatKind<Error> == ArgKind::Value && kFormatKind<std::error_code> == ArgKind::Value);
// Kind Other is refused even by %v, so passing such a type to a checked format is an error.
static_assert(kFormatKind<void*> == ArgKind::Other && kFormatKind<std::vector<int>> == ArgKind::Other);
static_assert(CheckFormatFor<std::string, int64_t, Duration>("%s: %d after %v") == FormatProblem::None);
static_assert(CheckFormatFor<int64_t>("%s") == FormatProblem::ArgumentDoesNotFitItsConversion);

// Only letters change case: brackets, backslash and tilde stay as they are, so a[b] and a{b}
// remain different names, unlike under the RFC 1459 mapping. Letters outside ASCII are mapped too,
// É to é.
TEST(Unicode, CaseMapping) {
  EXPECT_EQ(ToLower("#TeSt[]\\~"), "#test[]\\~");
  EXPECT_EQ(ToUpper("privmsg"), "PRIVMSG");
  EXPECT_EQ(ToLower("#\xC3\x89T\xC3\x89"), "#\xC3\xA9t\xC3\xA9");  // ÉTÉ
  EXPECT_EQ(FoldCase("aLiCe"), FoldCase("Alice"));
  EXPECT_NE(FoldCase("a[b]"), FoldCase("a{b}"));
  // Three bytes become one here, so a folded string can be shorter than its source, and byte
  // offsets or lengths must not be carried from one to the other.
  EXPECT_EQ(FoldCase("\xE2\x84\xAA"), "k");  // Kelvin sign folds onto k
  // Invalid UTF-8 passes through unchanged.
  EXPECT_EQ(ToLower("A\xFF" "B"), "a\xFF" "b");
}
