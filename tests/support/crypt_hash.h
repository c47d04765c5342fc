#pragma once
// crypt(3) hashes made with a fresh salt, for configurations that store a
// hashed secret.
#include <string>

namespace solvane::testing {

// The hash of phrase by the method of prefix ("$6$", "$y$", ...); empty
// when the method is not available.
std::string CryptHash(const char* prefix, const std::string& phrase);

}  // namespace solvane::testing
