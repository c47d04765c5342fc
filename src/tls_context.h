#pragma once
// The TLS settings of the client listener, built from the PEM files.
#include <asio/ssl.hpp>
#include <memory>
#include <string>

namespace solvane {

// TLS 1.2 at the least. On TLS 1.2 only forward-secret AEAD suites
// (ECDHE or DHE key exchange with AES-GCM or ChaCha20-Poly1305); TLS 1.3
// with the library's suites. No compression, no client-started
// renegotiation. On failure returns null and sets error to the library's
// message.
std::shared_ptr<asio::ssl::context> NewTlsContext(const std::string& certFile, const std::string& keyFile,
                                                  std::string& error);

}  // namespace solvane
