#pragma once
// Mask matching for bans, quiets, exceptions and extended-ban parameters.
#include <cstddef>
#include <string_view>

namespace solvane {

// Shell file-name matching over code points after simple lower-casing of
// both sides: "*" any run and "?" one character, neither crossing "/";
// "[...]" sets with ranges and "^" negation; "\" quotes the next character.
// The whole text must match. A malformed pattern (unclosed or empty set, a
// range missing an end, a trailing "\") matches nothing.
// Every position of the pattern is tracked at once, one bit each, in one
// pass over the text. A match costs the pattern length, plus for each set
// its members among the text's characters, plus for each text character a
// 64-bit word of state per 64 positions of the star-free piece it is in
// (more only where a "/" still ahead in the text keeps earlier pieces
// open), and never more than the words of the whole pattern.
bool matchWildcard(std::string_view pattern, std::string_view text);
// The same, adding to work the words of state and of the table for the
// text's characters it writes: lets the tests bound the cost of a match
// without timing it.
bool matchWildcardCounted(std::string_view pattern, std::string_view text, size_t& work);

}  // namespace solvane
