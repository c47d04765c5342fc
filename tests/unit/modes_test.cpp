// ParseModes: which letters take which argument, signs, unknown letters and
// the per-command limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modes.h"
#include "util/text.h"

using namespace solvane;

namespace {

// "+o=alice" for a change with an argument, "+n" without; unknown letters
// after a bar as "?x@2" (sign, letter, number of changes before it).
std::string render(const ParsedModes& p) {
  std::string out;
  auto letter = [&](int c) {
    if (c > 0 && c < 128)
      out += static_cast<char>(c);
    else
      out += "U" + std::to_string(c);
  };
  for (const auto& c : p.changes) {
    if (!out.empty()) out += ' ';
    out += c.plus ? '+' : '-';
    letter(c.letter);
    if (c.arg) out += "=" + std::string(*c.arg);
  }
  if (!p.unknown.empty()) out += " |";
  for (const auto& u : p.unknown) {
    out += ' ';
    out += u.plus ? '+' : '-';
    letter(u.letter);
    out += "@" + std::to_string(u.position);
  }
  return out;
}

std::string parse(std::string_view modes, std::string_view args, const ModeLetters& letters,
                  size_t limit = kModesPerCommand) {
  Words words = SplitFields(args);
  return render(ParseModes(modes, words, letters, limit));
}

}  // namespace

TEST(ParseModes, ChannelLetterTable) {
  struct Case {
    const char* modes;
    const char* args;
    const char* parsed;
  } cases[] = {
      {"", "", ""},
      {"+", "x", ""},
      // The sign starts as +; the last sign before a letter counts.
      {"nt", "", "+n +t"},
      {"+nt-m", "", "+n +t -m"},
      {"+-+-n", "", "-n"},
      {"-n+", "", "-n"},
      // Texts take their argument only when set: -k takes none, so the
      // first argument goes to o.
      {"-k+o", "a b", "-k +o=a"},
      {"+k", "", ""},
      {"+kfj", "key 5:10 3:60", "+k=key +f=5:10 +j=3:60"},
      {"-kfjl", "a", "-k -f -j -l"},
      {"+k-k", "key", "+k=key -k"},
      // +l takes its argument whatever it holds; the applier reads it.
      {"+l", "abc", "+l=abc"},
      {"+l", "", ""},
      {"+kl", "key 10abc", "+k=key +l=10abc"},
      {"-l+v", "bob", "-l +v=bob"},
      // Ranks take an argument with either sign; none left skips the letter.
      {"+o", "", ""},
      {"+ov", "alice", "+o=alice"},
      {"+qaohv", "a b c d e f", "+q=a +a=b +o=c +h=d +v=e"},
      {"-o+v", "a b", "-o=a +v=b"},
      {"o-n", "", "-n"},
      // List letters: an argument when one is left, else a query of the list.
      {"b", "", "+b"},
      {"-b", "", "-b"},
      {"+b", "alice", "+b=alice"},
      {"+b-b", "x", "+b=x -b"},
      {"eI", "", "+e +I"},
      {"-e+I", "m", "-e=m +I"},
      // Each list is queried once per command.
      {"bbb", "", "+b"},
      {"b-b+e-bIe", "", "+b +e -I"},
      {"bb", "x", "+b=x +b"},
      // Unknown code points take no argument and are reported in place.
      {"+xn-y", "", "+n | +x@0 -y@1"},
      {"+Xo", "alice", "+o=alice | +X@0"},
      {"+\xc3\xa9n", "", "+n | +U233@0"},
      {"+\xffn", "", "+n | +U-1@0"},
      {"+:n", "", "+n | +:@0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse(c.modes, c.args, kChannelModeLetters), c.parsed) << c.modes << " / " << c.args;
}

TEST(ParseModes, UserLetterTable) {
  struct Case {
    const char* modes;
    const char* parsed;
  } cases[] = {
      {"+iw", "+i +w"},
      {"+i-w+x", "+i -w +x"},
      // The user letters take no argument: o and s with any sign are plain
      // letters here (who may set them is the handler's rule).
      {"+o-o", "+o -o"},
      {"+BsGSz", "+B +s +G +S +z"},
      {"+io", "+i +o"},
      // Channel letters are unknown for users.
      {"+qk", " | +q@0 +k@0"},
      {"+irw", "+i +w | +r@1"},
      {"-bq+i", "+i | -b@0 -q@0"},
  };
  for (const auto& c : cases) {
    // Arguments never matter to user letters.
    EXPECT_EQ(parse(c.modes, "a b", kUserModeLetters), c.parsed) << c.modes;
    EXPECT_EQ(parse(c.modes, "", kUserModeLetters), c.parsed) << c.modes;
  }
}

TEST(ParseModes, PerCommandLimits) {
  auto repeat = [](std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  auto numbered = [](size_t n) {
    std::string out;
    for (size_t i = 1; i <= n; ++i) out += "m" + std::to_string(i) + " ";
    return out;
  };
  std::string first20;
  for (size_t i = 1; i <= 20; ++i) first20 += (i > 1 ? " +b=m" : "+b=m") + std::to_string(i);

  struct Case {
    std::string modes;
    std::string args;
    size_t limit;
    std::string parsed;
  } cases[] = {
      // 400 masks: the first 20 are kept, the rest dropped without a query.
      {"+" + repeat("b", 400), numbered(400), kModesPerCommand, first20},
      // A list letter with no argument left is still a query.
      {"+" + repeat("b", 21), numbered(20), kModesPerCommand, first20 + " +b"},
      // Letters past the limit take no argument, so the 22nd b still finds
      // one and is dropped rather than read as a query.
      {"+" + repeat("b", 22), numbered(21), kModesPerCommand, first20},
      // Changes without an argument are counted apart, so flags still pass.
      {"+" + repeat("b", 25) + "nt", numbered(25), kModesPerCommand, first20 + " +n +t"},
      {"+" + repeat("n", 25), "", kModesPerCommand, repeat("+n ", 19) + "+n"},
      {repeat("+n-n", 6) + "-k", "", 12, repeat("+n -n ", 6).substr(0, 35)},
      // Queries count against neither limit.
      {"+" + repeat("n", 20) + "beI", "", kModesPerCommand, repeat("+n ", 20) + "+b +e +I"},
      {"+" + repeat("o", 3), numbered(3), 2, "+o=m1 +o=m2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse(c.modes, c.args, kChannelModeLetters, c.limit), c.parsed) << c.modes.substr(0, 30);

  // Without a limit every change is kept.
  Words args = SplitFields(numbered(400));
  EXPECT_EQ(ParseModes("+" + repeat("b", 400), args, kChannelModeLetters, kNoModeLimit).changes.size(), 400u);
}

TEST(ParseModes, ArgumentsAreViewsOfTheWords) {
  std::string line = "alice bob";
  Words words = SplitFields(line);
  auto parsed = ParseModes("+ov", words, kChannelModeLetters);
  ASSERT_EQ(parsed.changes.size(), 2u);
  EXPECT_EQ(parsed.changes[1].arg->data(), line.data() + 6);
}
