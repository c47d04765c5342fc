#pragma once
// Stored secrets: crypt(3) hashes, or plain text for older files.
#include <string>
#include <string_view>
#include <vector>

namespace solvane {

struct Config;

// True when stored is a crypt(3) hash of a kind we verify: yescrypt ($y$),
// bcrypt ($2b$), sha512-crypt ($6$) or sha256-crypt ($5$).
bool IsPasswordHashed(std::string_view stored);

// Checks given against stored: through crypt(3) when stored is a hash,
// otherwise as plain text. Both ways compare in constant time.
bool VerifyPassword(std::string_view stored, std::string_view given);

// One line per secret of the configuration kept in plain text (operators,
// SASL accounts, the link password), naming the entry but never the secret.
std::vector<std::string> PlainTextSecretWarnings(const Config& config);

}  // namespace solvane
