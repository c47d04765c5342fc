// The mode-string parser of MODE, SAMODE and SVSMODE. The input's first word
// is the mode string, the words after it its arguments.
#include "fuzz_check.h"
#include "modes.h"
#include "util/text.h"
#include "util/unicode.h"

using namespace solvane;

namespace {

bool known(const ModeLetters& l, int c) {
  return IsModeLetter(l.always, c) || IsModeLetter(l.whenSet, c) || IsModeLetter(l.lists, c) ||
         IsModeLetter(l.flags, c);
}

void check(std::string_view modes, const Words& args, const ModeLetters& letters, size_t limit) {
  ParsedModes parsed = ParseModes(modes, args, letters, limit);
  size_t withArg = 0, withoutArg = 0, nextArg = 0;
  unsigned queried = 0;
  for (const ModeChange& change : parsed.changes) {
    FUZZ_CHECK(known(letters, change.letter));
    if (change.arg) {
      ++withArg;
      FUZZ_CHECK(!IsModeLetter(letters.flags, change.letter));
      FUZZ_CHECK(!IsModeLetter(letters.whenSet, change.letter) || change.plus);
      // Arguments are taken in order, each once, as the very words given.
      FUZZ_CHECK(nextArg < args.size() && change.arg->data() == args[nextArg].data() &&
                 change.arg->size() == args[nextArg].size());
      ++nextArg;
    } else if (IsModeLetter(letters.lists, change.letter)) {
      // A query, outside the limits: each list is shown once.
      unsigned bit = 1u << letters.lists.find(static_cast<char>(change.letter));
      FUZZ_CHECK(!(queried & bit));
      queried |= bit;
    } else {
      ++withoutArg;
      FUZZ_CHECK(!IsModeLetter(letters.always, change.letter));
      FUZZ_CHECK(!IsModeLetter(letters.whenSet, change.letter) || !change.plus);
    }
  }
  FUZZ_CHECK(withArg <= limit && withoutArg <= limit);
  size_t position = 0;
  for (const UnknownMode& u : parsed.unknown) {
    FUZZ_CHECK(!known(letters, u.letter) && u.letter != '+' && u.letter != '-');
    FUZZ_CHECK(u.position >= position && u.position <= parsed.changes.size());
    position = u.position;
  }
  // Without a limit every letter is a change or an unknown, except the
  // argument letters that found none left, the "+" with no argument of a
  // letter that takes one only when set, and repeated list queries.
  if (limit == kNoModeLimit) {
    size_t letterCount = 0;
    for (size_t i = 0; i < modes.size();) {
      int c = DecodeRune(modes, i);
      letterCount += c != '+' && c != '-';
    }
    FUZZ_CHECK(parsed.changes.size() + parsed.unknown.size() <= letterCount);
    if (args.empty() && letters.always.empty() && letters.whenSet.empty() && letters.lists.empty())
      FUZZ_CHECK(parsed.changes.size() + parsed.unknown.size() == letterCount);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Words words = SplitFields(fuzz::Text(data, size));
  if (words.empty()) return 0;
  Words args(words.begin() + 1, words.end());
  for (const ModeLetters* letters : {&kChannelModeLetters, &kUserModeLetters}) {
    check(words[0], args, *letters, kModesPerCommand);
    check(words[0], args, *letters, kNoModeLimit);
    check(words[0], args, *letters, 1);
  }
  return 0;
}
