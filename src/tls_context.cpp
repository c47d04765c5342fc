#include "tls_context.h"

#include <openssl/ssl.h>

namespace solvane {
namespace {

constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";

}  // namespace

std::shared_ptr<asio::ssl::context> NewTlsContext(const std::string& certFile, const std::string& keyFile,
                                                  std::string& error) {
  try {
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX* handle = ctx->native_handle();
    ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression);
    SSL_CTX_set_options(handle, SSL_OP_NO_RENEGOTIATION);
    // An idle connection keeps no record buffers, and the server keeps no
    // session of each connection: resumption uses tickets, which the client
    // holds.
    SSL_CTX_set_mode(handle, SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_session_cache_mode(handle, SSL_SESS_CACHE_OFF);
    // Whole records per read from the socket, not a header and a body.
    SSL_CTX_set_read_ahead(handle, 1);
    if (SSL_CTX_set_min_proto_version(handle, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(handle, kTls12Suites) != 1 || SSL_CTX_set_dh_auto(handle, 1) != 1) {
      error = "cannot apply the TLS settings";
      return nullptr;
    }
    ctx->use_certificate_chain_file(certFile);
    ctx->use_private_key_file(keyFile, asio::ssl::context::pem);
    if (SSL_CTX_check_private_key(handle) != 1) {
      error = "private key does not match the certificate";
      return nullptr;
    }
    return ctx;
  } catch (const std::system_error& e) {
    error = e.code().message();
    return nullptr;
  }
}

}  // namespace solvane
