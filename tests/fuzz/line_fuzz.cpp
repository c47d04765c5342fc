// A received line as the dispatcher reads it: the tag prefix, the split into
// words, the tags, and what of the line may be logged.
#include "fuzz_check.h"
#include "log_redaction.h"
#include "message.h"
#include "util/unicode.h"

using namespace solvane;

namespace {

bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// What may be logged is the start of the line; for a command that carries
// credentials it ends with the command word, so no argument is in it.
void checkLogged(std::string_view line, std::string_view logged, const Words& words) {
  FUZZ_CHECK(logged.data() == line.data() && logged.size() <= line.size());
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i].starts_with(':')) continue;
    if (i > 0 && i + 1 == words.size() && words[i].data()[-1] == ':') break;  // trailing parameter
    std::string command = ToUpper(words[i]);
    if (command == "OPER" || command == "PASS" || command == "AUTHENTICATE")
      FUZZ_CHECK(logged.data() + logged.size() == words[i].data() + words[i].size());
    break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line = fuzz::Text(data, size);
  ReceivedLine parsed = SplitReceivedLine(line);
  if (parsed.tagsOnly) {
    FUZZ_CHECK(line.starts_with('@') && parsed.words.empty());
  }
  if (parsed.tagText) {
    FUZZ_CHECK(line.starts_with('@') && inside(*parsed.tagText, line));
    FUZZ_CHECK(parsed.tagText->find(' ') == std::string_view::npos);
    size_t items = 1;
    for (char c : *parsed.tagText) items += c == ';';
    Tags tags = ParseTags(*parsed.tagText);
    FUZZ_CHECK(!tags.empty() && tags.size() <= items);
    for (const auto& [name, value] : tags) {
      FUZZ_CHECK(name.find_first_of(";=") == std::string::npos);
      FUZZ_CHECK(value.find(';') == std::string::npos);
    }
  }
  // Words are in order, views into the line; all but a trailing parameter
  // are non-empty and without white space, and the trailing one (after a
  // ':' past the command word) runs to the end of the line (white space aside).
  const char* end = line.data();
  for (size_t i = 0; i < parsed.words.size(); ++i) {
    std::string_view word = parsed.words[i];
    FUZZ_CHECK(inside(word, line) && word.data() >= end);
    bool trailing = i > 0 && word.data()[-1] == ':';
    if (trailing) {
      size_t after = static_cast<size_t>(word.data() + word.size() - line.data());
      FUZZ_CHECK(i + 1 == parsed.words.size() && TrimSpace(line.substr(after)).empty());
    } else {
      FUZZ_CHECK(!word.empty() && TrimSpace(word) == word && SplitFields(word).size() == 1);
    }
    end = word.data() + word.size();
  }
  if (!parsed.tagsOnly) checkLogged(line, RedactCredentials(line, parsed.words), parsed.words);
  // The unsplit form (the log line of a tags-only message) redacts as much.
  std::string_view logged = RedactCredentials(line);
  FUZZ_CHECK(logged.data() == line.data() && logged.size() <= line.size());
  if (!parsed.tagsOnly) FUZZ_CHECK(logged == RedactCredentials(line, parsed.words));
  return 0;
}
