/*
 * Draws a fresh salt from the system's randomness, hashes the phrase with it, and returns "" if
 * either step fails.
 */
#include "crypt_hash.h"

#include <crypt.h>

namespace solvane::testing {

std::string CryptHash(const char* prefix, const std::string& phrase) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn(prefix, 0, nullptr, 0, salt, sizeof salt)) return "";
  crypt_data data{};
  const char* hash = crypt_rn(phrase.c_str(), salt, &data, sizeof data);
  return hash ? hash : "";
}

}  // namespace solvane::testing
