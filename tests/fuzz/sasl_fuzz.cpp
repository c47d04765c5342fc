// SASL PLAIN payloads (AUTHENTICATE) and the base64 they are written in.
#include "fuzz_check.h"
#include "util/base64.h"
#include "util/sasl_plain.h"

using namespace solvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::Text(data, size);

  // Canonical base64: each text that decodes is the one encoding of its bytes.
  if (auto decoded = DecodeBase64(input)) {
    FUZZ_CHECK(decoded->size() == input.size() / 4 * 3 - (input.ends_with("==") ? 2 : input.ends_with("=") ? 1 : 0));
    FUZZ_CHECK(EncodeBase64(*decoded) == input);
  }
  std::string encoded = EncodeBase64(input);
  FUZZ_CHECK(encoded.size() % 4 == 0);
  auto back = DecodeBase64(encoded);
  FUZZ_CHECK(back && *back == input);

  if (auto creds = DecodeSaslPlain(input)) {
    if (input.find(':') == std::string_view::npos) {
      // The base64 form: authcid and password come back without their NULs,
      // and the same payload with an empty authzid names the same account.
      FUZZ_CHECK(creds->account.find('\0') == std::string::npos);
      FUZZ_CHECK(creds->password.find('\0') == std::string::npos);
      std::string plain = std::string(1, '\0') + creds->account + '\0' + creds->password;
      auto again = DecodeSaslPlain(EncodeBase64(plain));
      FUZZ_CHECK(again && again->account == creds->account && again->password == creds->password);
    } else {
      FUZZ_CHECK(creds->account.size() + 1 + creds->password.size() == input.size());
    }
  }
  // The raw bytes as a base64 payload: the password is what follows the
  // second NUL.
  if (auto creds = DecodeSaslPlain(encoded); creds && input.find('\0') != std::string_view::npos) {
    FUZZ_CHECK(input.ends_with(creds->password));
  }
  return 0;
}
