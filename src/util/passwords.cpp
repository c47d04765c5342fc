#include "util/passwords.h"

#include <crypt.h>

#include <memory>

#include "config.h"
#include "util/format.h"

namespace solvane {
namespace {

// Runs over every byte of given whatever the contents, so the time taken
// tells nothing about where the two differ or how long stored is.
bool constantTimeEqual(std::string_view stored, std::string_view given) {
  unsigned char diff = stored.size() != given.size() ? 1 : 0;
  for (size_t i = 0; i < given.size(); ++i) {
    unsigned char s = stored.empty() ? 0 : static_cast<unsigned char>(stored[i % stored.size()]);
    diff |= s ^ static_cast<unsigned char>(given[i]);
  }
  return diff == 0;
}

constexpr const char* kPlainTextAdvice = "store a crypt(3) hash instead";

}  // namespace

bool IsPasswordHashed(std::string_view stored) {
  for (std::string_view prefix : {"$y$", "$2b$", "$6$", "$5$"}) {
    if (stored.starts_with(prefix)) return true;
  }
  return false;
}

bool VerifyPassword(std::string_view stored, std::string_view given) {
  if (!IsPasswordHashed(stored)) return constantTimeEqual(stored, given);
  // crypt(3) stops at the first NUL, so a given password holding one
  // would be checked only up to it.
  if (given.find('\0') != std::string_view::npos) return false;
  // crypt_data is large (tens of KiB); keep it off the stack. Each call has
  // its own, so verification is safe from any thread.
  auto data = std::make_unique<crypt_data>();
  std::string phrase(given), setting(stored);
  const char* hash = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  return hash != nullptr && constantTimeEqual(stored, hash);
}

std::vector<std::string> PlainTextSecretWarnings(const Config& config) {
  std::vector<std::string> warnings;
  auto plain = [](const std::string& secret) { return !secret.empty() && !IsPasswordHashed(secret); };
  for (const auto& oper : Items(config.Opers)) {
    if (plain(oper.Password)) {
      warnings.push_back(Sprintf("Warning: operator %s has a plain-text password; %s", oper.Name, kPlainTextAdvice));
    }
  }
  if (config.SASL) {
    for (const auto& account : Items(config.SASL->Accounts)) {
      if (plain(account.Password)) {
        warnings.push_back(
            Sprintf("Warning: SASL account %s has a plain-text password; %s", account.Name, kPlainTextAdvice));
      }
    }
  }
  if (plain(config.Linking.Password)) {
    warnings.push_back(Sprintf("Warning: linking.password is in plain text; %s", kPlainTextAdvice));
  }
  return warnings;
}

}  // namespace solvane
