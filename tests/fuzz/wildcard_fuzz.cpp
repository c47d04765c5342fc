// The mask matcher of bans, quiets, exceptions and extended bans. The input
// is the pattern, a NUL, then the text, each cut to kMaxSide bytes: a few
// times the longest mask (300 bytes) and text (a real name, 256) the server
// matches, since matching may cost pattern length times text length.
// scripts/test.sh runs it with a time limit per input, so a pattern that
// makes matching slow fails the run. The matcher must agree with the plain
// one of tests/support/wildcard_reference.h on every input.
#include <algorithm>
#include <string>

#include "../support/wildcard_reference.h"
#include "fuzz_check.h"
#include "util/wildcard.h"

using namespace solvane;

namespace {

constexpr size_t kMaxSide = 1024;

bool isAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The pattern that matches text alone: each character quoted.
std::string quoted(std::string_view text) {
  std::string out;
  for (char c : text) out.append(1, '\\').append(1, c);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::Text(data, size);
  size_t nul = input.find('\0');
  std::string_view pattern = input.substr(0, std::min(nul, kMaxSide));
  std::string_view text = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1, kMaxSide);

  bool matched = matchWildcard(pattern, text);
  FUZZ_CHECK(matched == reference::matchWildcard(pattern, text));
  // The same pattern against the text repeated to the longest: matching
  // must stay cheap for any pattern when the text is long.
  if (!text.empty() && text.size() < kMaxSide) {
    std::string longText;
    while (longText.size() < kMaxSide) longText.append(text);
    matchWildcard(pattern, longText.substr(0, kMaxSide));
  }
  // Stars added at either end can only widen a match ("*" never crosses "/").
  if (matched && text.find('/') == std::string_view::npos) {
    FUZZ_CHECK(matchWildcard("*" + std::string(pattern), text));
    FUZZ_CHECK(matchWildcard(std::string(pattern) + "*", text));
  }
  FUZZ_CHECK(matchWildcard("*", text) == (text.find('/') == std::string_view::npos));
  if (isAscii(text)) {
    FUZZ_CHECK(matchWildcard(quoted(text), text));
    // The pattern read as a text matches itself when it holds no wildcard.
    if (pattern.find_first_of("*?[\\") == std::string_view::npos && isAscii(pattern))
      FUZZ_CHECK(matchWildcard(pattern, pattern));
  }
  return 0;
}
