/*
 * Makes TLS material for tests with OpenSSL: one function generates a key, signs a localhost
 * certificate with it and writes both as PEM files, and the other reads a certificate file back
 * and returns its binary encoding.
 */
#include "tls_cert.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

namespace solvane::testing {

bool WriteSelfSignedCert(const std::string& certPath, const std::string& keyPath, CertKey kind) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(kind == CertKey::Rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"),
                                                          EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  // The version field counts from zero, so 2 means X.509 v3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  // Valid for 3600 seconds from now, so a test must use the certificate within the hour.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer equals subject, and the key signs its own certificate: self-signed.
  X509_set_issuer_name(cert.get(), name);
  if (!X509_sign(cert.get(), key.get(), EVP_sha256())) return false;
  FILE* cf = std::fopen(certPath.c_str(), "w");
  FILE* kf = std::fopen(keyPath.c_str(), "w");
  // Stops at the first failure; files already created stay on disk.
  bool ok = cf && kf && PEM_write_X509(cf, cert.get()) &&
            PEM_write_PrivateKey(kf, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  if (cf) std::fclose(cf);
  if (kf) std::fclose(kf);
  return ok;
}

std::string CertificateDer(const std::string& certPath) {
  FILE* f = std::fopen(certPath.c_str(), "r");
  if (!f) return "";
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_X509(f, nullptr, nullptr, nullptr), X509_free);
  std::fclose(f);
  if (!cert) return "";
  // A null pointer makes i2d_X509 allocate the buffer, which OPENSSL_free releases after the copy.
  unsigned char* der = nullptr;
  int n = i2d_X509(cert.get(), &der);
  if (n <= 0) return "";
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

}  // namespace solvane::testing
