#pragma once
// Mask matching for bans, quiets, exceptions and extended-ban parameters.
#include <string_view>

namespace solvane {

// Shell file-name matching over code points after simple lower-casing of
// both sides: "*" any run and "?" one character, neither crossing "/";
// "[...]" sets with ranges and "^" negation; "\" quotes the next character.
// The whole text must match. A malformed pattern (unclosed or empty set, a
// range missing an end, a trailing "\") matches nothing.
bool matchWildcard(std::string_view pattern, std::string_view text);

}  // namespace solvane
