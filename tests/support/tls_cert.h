#pragma once
// Writes a throw-away self-signed certificate and key (PEM) for TLS tests.
#include <string>

namespace solvane::testing {

// Returns false when the pair could not be made.
bool WriteSelfSignedCert(const std::string& certPath, const std::string& keyPath);

}  // namespace solvane::testing
