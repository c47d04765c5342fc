#pragma once
// The credentials of a SASL PLAIN payload.
#include <optional>
#include <string>
#include <string_view>

namespace solvane {

struct SaslCredentials {
  std::string account;
  std::string password;
};

// "account:password" as written, or base64 of authzid NUL authcid NUL
// password with the authzid empty or equal to the authcid.
std::optional<SaslCredentials> DecodeSaslPlain(std::string_view payload);

}  // namespace solvane
