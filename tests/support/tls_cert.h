#pragma once
// Writes a throw-away self-signed certificate and key (PEM) for TLS tests.
#include <string>

namespace solvane::testing {

enum class CertKey { Ec, Rsa };

// Returns false when the pair could not be made. An RSA key (2048 bits)
// also allows the suites with RSA key exchange, which an EC key rules out.
bool WriteSelfSignedCert(const std::string& certPath, const std::string& keyPath, CertKey kind = CertKey::Ec);
// The DER bytes of the first certificate in a PEM file; empty when none.
std::string CertificateDer(const std::string& certPath);

}  // namespace solvane::testing
