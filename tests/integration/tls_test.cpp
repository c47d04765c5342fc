// The TLS listener's protocol versions and suites, and certificates
// renewed by REHASH for the connections that follow.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>

#include "channel_helpers.h"
#include "log_capture.h"
#include "oper_fixture.h"
#include "server_fixture.h"
#include "temp_dir.h"
#include "tls_cert.h"

using namespace solvane;
using namespace solvane::testing;

namespace {

std::shared_ptr<Config> tlsConfig(const TempDir& dir) {
  auto cfg = OperTestConfig();
  cfg->Server.Listen.EnableSSL = true;
  cfg->Server.Listen.SSLPort = 0;
  cfg->Server.SSL.CertFile = dir.File("server.crt");
  cfg->Server.SSL.KeyFile = dir.File("server.key");
  return cfg;
}

struct Handshake {
  bool ok = false;
  std::string version;  // as OpenSSL names it: TLSv1.2, TLSv1.3
  std::string cipher;
  std::string peerDer;  // the certificate the server presented
  bool offered = true;  // false: this OpenSSL has none of the suites asked for
};

// One handshake from a client that offers exactly the given versions and,
// when given, TLS 1.2 suites; the client itself refuses nothing (security
// level 0), so whatever is refused, the server refused.
Handshake handshake(uint16_t port, int minVersion = TLS1_2_VERSION, int maxVersion = TLS1_3_VERSION,
                    const char* suites = nullptr) {
  Handshake out;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{3, 0};  // a stalled handshake fails instead of hanging the test
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_min_proto_version(ctx, minVersion);
  SSL_CTX_set_max_proto_version(ctx, maxVersion);
  if (suites && SSL_CTX_set_cipher_list(ctx, suites) != 1) {
    out.offered = false;
    SSL_CTX_free(ctx);
    ::close(fd);
    return out;
  }
  SSL* ssl = SSL_new(ctx);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && SSL_set_fd(ssl, fd) == 1 &&
      SSL_connect(ssl) == 1) {
    out.ok = true;
    out.version = SSL_get_version(ssl);
    out.cipher = SSL_get_cipher_name(ssl);
    if (X509* peer = SSL_get1_peer_certificate(ssl)) {
      unsigned char* der = nullptr;
      int n = i2d_X509(peer, &der);
      if (n > 0) out.peerDer.assign(reinterpret_cast<char*>(der), static_cast<size_t>(n));
      OPENSSL_free(der);
      X509_free(peer);
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  return out;
}

}  // namespace

TEST(Tls, OnlyTls12WithForwardSecretAeadSuitesOrTls13) {
  TempDir dir;
  // An RSA key, so that suites with RSA key exchange could be chosen at all.
  ASSERT_TRUE(WriteSelfSignedCert(dir.File("server.crt"), dir.File("server.key"), CertKey::Rsa));
  ServerFixture f(tlsConfig(dir));
  ASSERT_NE(f.server().SSLPort(), 0);
  struct Case {
    const char* what;
    int minVersion, maxVersion;
    const char* suites;
    const char* cipher;  // negotiated; null: refused
  } cases[] = {
      {"TLS 1.0", TLS1_VERSION, TLS1_VERSION, nullptr, nullptr},
      {"TLS 1.1", TLS1_1_VERSION, TLS1_1_VERSION, nullptr, nullptr},
      {"RSA key exchange, GCM", TLS1_2_VERSION, TLS1_2_VERSION, "AES128-GCM-SHA256", nullptr},
      {"RSA key exchange, CBC", TLS1_2_VERSION, TLS1_2_VERSION, "AES128-SHA256", nullptr},
      {"RSA key exchange, AES-256-GCM", TLS1_2_VERSION, TLS1_2_VERSION, "AES256-GCM-SHA384", nullptr},
      {"ECDHE, CBC", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-RSA-AES128-SHA256:ECDHE-RSA-AES128-SHA", nullptr},
      {"DHE, CBC", TLS1_2_VERSION, TLS1_2_VERSION, "DHE-RSA-AES128-SHA256", nullptr},
      {"ECDHE, GCM", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
      {"ECDHE, ChaCha20", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-RSA-CHACHA20-POLY1305",
       "ECDHE-RSA-CHACHA20-POLY1305"},
      {"DHE, GCM", TLS1_2_VERSION, TLS1_2_VERSION, "DHE-RSA-AES256-GCM-SHA384", "DHE-RSA-AES256-GCM-SHA384"},
      {"TLS 1.3", TLS1_3_VERSION, TLS1_3_VERSION, nullptr, "TLS_AES_256_GCM_SHA384"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Handshake h = handshake(f.server().SSLPort(), tc.minVersion, tc.maxVersion, tc.suites);
    if (!h.offered) {
      // A library built or configured without them cannot test the server.
      std::cout << "note: " << tc.what << " not tried: this OpenSSL has no " << tc.suites << "\n";
      continue;
    }
    EXPECT_EQ(h.ok, tc.cipher != nullptr) << h.version << " " << h.cipher;
    if (tc.cipher) {
      EXPECT_EQ(h.cipher, tc.cipher);
      EXPECT_EQ(h.version, tc.maxVersion == TLS1_3_VERSION ? "TLSv1.3" : "TLSv1.2");
    }
  }
  // A client offering everything gets TLS 1.3.
  EXPECT_EQ(handshake(f.server().SSLPort(), TLS1_VERSION).version, "TLSv1.3");
}

TEST(Tls, RehashLoadsRenewedCertificatesForNewConnections) {
  LogCapture log;
  TempDir dir;
  ChangeDir cd(dir.Path());
  ASSERT_TRUE(WriteSelfSignedCert(dir.File("server.crt"), dir.File("server.key")));
  auto cfg = tlsConfig(dir);
  ASSERT_EQ(SaveReloadConfig(*cfg), "");
  OperCrew crew(cfg);
  ASSERT_TRUE(crew.ok);
  uint16_t port = crew.f.server().SSLPort();
  ASSERT_NE(port, 0);
  const std::string first = CertificateDer(dir.File("server.crt"));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(handshake(port).peerDer, first);
  auto early = crew.f.ConnectTls();
  ASSERT_TRUE(early->Register("early"));
  ASSERT_EQ(crew.boss->ReadLine().value_or(""), ":Solvane NOTICE boss :*** Client connect: early (user@127.0.0.1)");

  auto rehash = [&] {
    crew.boss->Send("REHASH");
    return ReadLines(*crew.boss, 2);
  };
  const std::vector<std::string> reloaded = {":Solvane NOTICE boss :*** Configuration reloaded successfully",
                                             ":Solvane NOTICE boss :*** Configuration reloaded by boss"};
  ASSERT_TRUE(WriteSelfSignedCert(dir.File("server.crt"), dir.File("server.key")));
  const std::string second = CertificateDer(dir.File("server.crt"));
  ASSERT_NE(second, first);
  EXPECT_EQ(handshake(port).peerDer, first);  // nothing read the files yet
  EXPECT_EQ(rehash(), reloaded);
  EXPECT_EQ(handshake(port).peerDer, second);
  EXPECT_EQ(log.CountStarting("SSL certificates reloaded from " + dir.File("server.crt")), 1u);

  // A broken renewal is logged and leaves the certificate in force.
  dir.Write("server.key", "not a key");
  EXPECT_EQ(rehash(), reloaded);
  EXPECT_EQ(log.CountStarting("Failed to load SSL certificates: "), 1u) << log.Text();
  EXPECT_EQ(handshake(port).peerDer, second);
  // A key of another pair does not fit the renewed certificate either.
  ASSERT_TRUE(WriteSelfSignedCert(dir.File("other.crt"), dir.File("server.key")));
  EXPECT_EQ(rehash(), reloaded);
  EXPECT_EQ(log.CountStarting("Failed to load SSL certificates: "), 2u) << log.Text();
  EXPECT_EQ(handshake(port).peerDer, second);

  // The connection made before the renewals goes on.
  early->Send("PING :still");
  EXPECT_EQ(early->ReadLine().value_or(""), ":Solvane PONG Solvane :still");
}
