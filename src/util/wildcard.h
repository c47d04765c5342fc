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
// Runs of stars count as one and there is no backtracking blow-up: each
// star-free piece of the pattern is placed at its earliest fit, so the usual
// masks cost about one pass over the text, and no pattern more than the
// text length times the pattern length.
bool matchWildcard(std::string_view pattern, std::string_view text);
// The same, adding the number of text characters read to work: lets the
// tests bound the cost of a match without timing it.
bool matchWildcardCounted(std::string_view pattern, std::string_view text, size_t& work);

}  // namespace solvane
