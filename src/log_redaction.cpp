#include "log_redaction.h"

#include "message.h"
#include "util/unicode.h"

namespace solvane {
namespace {

// Compared after the dispatcher's upper-casing, so "oper" and forms that
// Unicode upper-cases to a command word (a long s in "paſs") count too.
bool carriesCredentials(std::string_view word) {
  // Cheap bounds first: at most four bytes a letter of AUTHENTICATE.
  if (word.size() < 4 || word.size() > 48) return false;
  std::string upper = ToUpper(word);
  return upper == "OPER" || upper == "AUTHENTICATE" || upper == "PASS";
}

}  // namespace

std::string_view RedactCredentials(std::string_view line, const Words& words) {
  for (size_t i = 0; i < words.size(); ++i) {
    std::string_view word = words[i];
    if (word.starts_with(':')) continue;
    // Behind source-prefix words the dispatcher took the next ':' word and
    // the rest of the line as one trailing parameter; a command word may
    // still hide in it, so read it the same way, its colon included.
    if (i > 0 && i + 1 == words.size() && word.data()[-1] == ':')
      return RedactCredentials(line, SplitFields({word.data() - 1, word.size() + 1}));
    if (!carriesCredentials(word)) return line;
    return line.substr(0, static_cast<size_t>(word.data() + word.size() - line.data()));
  }
  return line;
}

std::string_view RedactCredentials(std::string_view line) {
  ReceivedLine parsed = SplitReceivedLine(line);
  if (!parsed.tagsOnly) return RedactCredentials(line, parsed.words);
  Words words = SplitFields(line);
  if (!words.empty()) words.erase(words.begin());  // the tag prefix
  return RedactCredentials(line, words);
}

std::string_view WithoutMessageText(std::string_view line, const Words& words, std::string_view command) {
  if (words.empty() || (command != "PRIVMSG" && command != "NOTICE" && command != "TAGMSG")) return line;
  std::string_view last = words[words.size() > 1 ? 1 : 0];
  // A target given as trailing parameter ends at its first space.
  last = last.substr(0, last.find(' '));
  return {words[0].data(), static_cast<size_t>(last.data() + last.size() - words[0].data())};
}

}  // namespace solvane
