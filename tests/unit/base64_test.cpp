#include <gtest/gtest.h>

#include "util/base64.h"

using namespace solvane;

TEST(Base64, KnownVectorsBothWays) {
  // RFC 4648 section 10.
  struct Case {
    const char* plain;
    const char* encoded;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeBase64(c.plain), c.encoded);
    EXPECT_EQ(DecodeBase64(c.encoded), c.plain) << c.encoded;
  }
}

TEST(Base64, RoundTripsEveryByteAtEveryPaddingLength) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (size_t len : {253u, 254u, 255u, 256u}) {
    std::string data = all.substr(256 - len);
    auto back = DecodeBase64(EncodeBase64(data));
    ASSERT_TRUE(back.has_value()) << len;
    EXPECT_EQ(*back, data) << len;
  }
}

TEST(Base64, RejectsMalformedText) {
  const char* bad[] = {
      "Zg",        // missing padding
      "Zg=",       // short padding
      "Zm9v=",     // length not a multiple of four
      "Z===",      // three pad characters
      "====",      // padding only
      "Zg==Zm8=",  // data after padding
      "Zm=v",      // padding inside a group
      "Zm9v\n",    // white space
      "Zm9 ",      // space in place of a digit
      "Zm9-",      // URL alphabet
      "Zh==",      // non-zero unused bits
      "Zm9=",      // non-zero unused bits
  };
  for (const char* text : bad) EXPECT_FALSE(DecodeBase64(text).has_value()) << text;
}
