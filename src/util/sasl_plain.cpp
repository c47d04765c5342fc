/*
 * Sorts a SASL PLAIN payload into its literal or its base64 form by looking for a colon, which the
 * base64 alphabet lacks.
 */
#include "util/sasl_plain.h"

#include "util/base64.h"

namespace solvane {

std::optional<SaslCredentials> DecodeSaslPlain(std::string_view payload) {
  // The first colon splits, so "bob:a:b" gives account "bob" and password "a:b".
  if (size_t colon = payload.find(':'); colon != std::string_view::npos)
    return SaslCredentials{std::string(payload.substr(0, colon)), std::string(payload.substr(colon + 1))};
  auto decoded = DecodeBase64(payload);
  if (!decoded) return std::nullopt;
  std::string_view text = *decoded;
  size_t first = text.find('\0');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = text.find('\0', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view authzid = text.substr(0, first);
  std::string_view authcid = text.substr(first + 1, second - first - 1);
  std::string_view password = text.substr(second + 1);
  // Exactly two NULs are allowed; a third would otherwise end up inside the password.
  if (password.find('\0') != std::string_view::npos) return std::nullopt;
  if (!authzid.empty() && authzid != authcid) return std::nullopt;
  return SaslCredentials{std::string(authcid), std::string(password)};
}

}  // namespace solvane
