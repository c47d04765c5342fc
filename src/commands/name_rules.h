#pragma once
// The syntax of the names a user is shown under: NICK's nickname rule,
// which the forced nick changes share, and the rule for a host set by
// CHGHOST. Both keep a nick!user@host prefix unambiguous.
#include <cstddef>
#include <string_view>

namespace solvane {

// Nicknames: 1 to 30 bytes; the first a letter or one of [\]^_`{|};
// the rest also digits and '-'.
bool isValidNickname(std::string_view nick);

inline constexpr size_t kMaxHostLength = 64;

// A host set by an operator: 1 to kMaxHostLength bytes of letters, digits
// and . - : / _, not starting with ':' (which would read as a trailing
// parameter); so no '!', '@', space or control byte can forge a prefix.
bool isValidHostname(std::string_view host);

}  // namespace solvane
