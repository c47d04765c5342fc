/*
 * Defines the letter classes and sorts a mode string into changes and unknown letters. ParseModes
 * decodes one code point at a time, and the class that IsModeLetter finds for it decides whether
 * the next argument word is used up. Changes keep the order of the string, and so do unknown
 * letters in their own list.
 */
#include "modes.h"

#include "util/unicode.h"

namespace solvane {

const ModeLetters kChannelModeLetters{
    .always = "qaohv",
    .whenSet = "kflj",
    .lists = "beI",
    .flags = "CDGMNORScimnpstz",
};

const ModeLetters kUserModeLetters{
    .flags = "BiwxszoGS",
};

bool IsModeLetter(std::string_view set, int c) {
  // The range check must come before the cast: U+0161 narrowed to a char would be 'a' and match.
  return c > 0 && c < 128 && set.find(static_cast<char>(c)) != set.npos;
}

ParsedModes ParseModes(std::string_view modes, std::span<const std::string_view> args, const ModeLetters& letters,
                       size_t limit) {
  ParsedModes out;
  bool plus = true;
  size_t next = 0, withArg = 0, withoutArg = 0;
  // One bit per list letter already queried in this command.
  unsigned queried = 0;
  auto argLeft = [&] { return next < args.size(); };
  auto take = [&](int c) {
    if (withArg >= limit) return;
    ++withArg;
    out.changes.push_back({plus, c, args[next++]});
  };
  auto bare = [&](int c) {
    if (withoutArg >= limit) return;
    ++withoutArg;
    out.changes.push_back({plus, c, std::nullopt});
  };
  // With "+ov+b" and the words ann and bob, o takes ann, v takes bob, and b, left without a word,
  // becomes a query.
  for (size_t i = 0; i < modes.size();) {
    int c = DecodeRune(modes, i);
    if (c == '+' || c == '-') {
      plus = c == '+';
    } else if (IsModeLetter(letters.flags, c)) {
      bare(c);
    } else if (IsModeLetter(letters.always, c)) {
      if (argLeft()) take(c);
    } else if (IsModeLetter(letters.whenSet, c)) {
      if (!plus)
        bare(c);
      else if (argLeft())
        take(c);
    } else if (IsModeLetter(letters.lists, c)) {
      if (argLeft()) {
        take(c);
      } else {
        // A query changes nothing; answering the same list twice in one
        // command would only multiply the output.
        unsigned bit = 1u << letters.lists.find(static_cast<char>(c));
        if (queried & bit) continue;
        queried |= bit;
        out.changes.push_back({plus, c, std::nullopt});
      }
    } else {
      out.unknown.push_back({plus, c, out.changes.size()});
    }
  }
  return out;
}

}  // namespace solvane
