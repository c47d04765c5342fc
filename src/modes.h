#pragma once
// The mode-string parser: a mode string and the words after it become a
// list of changes, which the MODE handlers then apply. Pure: it knows only
// the letter classes it is given, nothing of clients or channels.
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace solvane {

// The MODES count of the welcome burst: per command, at most this many
// changes with an argument, and as many without one, are applied.
constexpr size_t kModesPerCommand = 20;
constexpr size_t kNoModeLimit = std::numeric_limits<size_t>::max();

// How the letters of one target kind take their arguments. A letter in none
// of the sets is unknown. Each set is a string of ASCII letters.
struct ModeLetters {
  std::string_view always;   // an argument with either sign; skipped when none is left
  std::string_view whenSet;  // an argument with + only; a + without one is skipped
  std::string_view lists;    // an argument when one is left, otherwise a query of the list
  std::string_view flags;    // never an argument
};

// The channel letters (ranks, key/limit/flood/throttle texts, mask lists,
// flags) and the user letters (flags only).
extern const ModeLetters kChannelModeLetters;
extern const ModeLetters kUserModeLetters;

// Whether c is one of the ASCII letters of the set.
bool IsModeLetter(std::string_view set, int c);

// One change: sign, letter and the argument it took. A list letter without
// an argument is a query of that list.
struct ModeChange {
  bool plus;
  int letter;
  std::optional<std::string_view> arg;  // points into the argument words
  bool operator==(const ModeChange&) const = default;
};

// A code point outside the letter classes, with its sign and the number of
// changes parsed before it (so a handler can answer it in its place).
struct UnknownMode {
  bool plus;
  int letter;
  size_t position;
  bool operator==(const UnknownMode&) const = default;
};

struct ParsedModes {
  std::vector<ModeChange> changes;
  std::vector<UnknownMode> unknown;
};

// Reads the mode string code point by code point: "+" and "-" set the sign
// (it starts as "+"); arguments are taken from args in order by the letters
// that take one. At most `limit` changes with an argument and `limit`
// without are kept, and each list is queried at most once; letters past a
// limit are dropped and take no argument.
ParsedModes ParseModes(std::string_view modes, std::span<const std::string_view> args, const ModeLetters& letters,
                       size_t limit = kModesPerCommand);

}  // namespace solvane
