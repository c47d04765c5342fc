/*
 * Checks how stored passwords are recognised, verified and reported. Values hashed under four
 * crypt(3) prefixes verify through their hash, while text without a recognised prefix has to equal
 * the given password. The default operator must already be hashed, and the warnings must point at
 * plain-text secrets without repeating them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config.h"
#include "crypt_hash.h"
#include "temp_dir.h"
#include "util/passwords.h"

using namespace solvane;
using solvane::testing::CryptHash;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(Passwords, HashKinds) {
  for (const char* prefix : {"$y$", "$2b$", "$6$", "$5$"}) {
    std::string stored = CryptHash(prefix, "s3cret");
    ASSERT_THAT(stored, ::testing::StartsWith(prefix));
    EXPECT_TRUE(IsPasswordHashed(stored)) << prefix;
    EXPECT_TRUE(VerifyPassword(stored, "s3cret")) << prefix;
    for (const char* wrong : {"s3cre", "s3cret ", "S3cret", ""}) {
      EXPECT_FALSE(VerifyPassword(stored, wrong)) << prefix << " " << wrong;
    }
    // The hash itself is not a password that opens it.
    EXPECT_FALSE(VerifyPassword(stored, stored)) << prefix;
    // The explicit length 11 keeps the NUL and the four bytes after it. Code that treated the
    // password as a C string would stop at s3cret and accept it.
    EXPECT_FALSE(VerifyPassword(stored, std::string("s3cret\0tail", 11))) << prefix;
  }
  // A value that looks like a hash but is none verifies nothing, not even itself.
  EXPECT_FALSE(VerifyPassword("$6$", "$6$"));
  EXPECT_FALSE(VerifyPassword("$y$broken", "$y$broken"));
}

// $1$abc and $2a$x count as plain text here, so they match themselves, unlike the bare $6$ above.
// The ab and abab pair catches a comparison that wraps round the shorter string.
TEST(Passwords, PlainText) {
  struct Case {
    const char* stored;
    const char* given;
    bool want;
  } cases[] = {
      {"pumpkins", "pumpkins", true}, {"pumpkins", "pumpkin", false}, {"pumpkins", "pumpkinss", false},
      {"pumpkins", "Pumpkins", false}, {"pumpkins", "", false},       {"", "x", false},
      {"ab", "abab", false},           {"$1$abc", "$1$abc", true},    {"$2a$x", "$2a$x", true},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(IsPasswordHashed(c.stored)) << c.stored;
    EXPECT_EQ(VerifyPassword(c.stored, c.given), c.want) << c.stored << " / " << c.given;
  }
}

TEST(Passwords, DefaultOperatorIsHashed) {
  auto config = DefaultConfig();
  const OperEntry& admin = Items(config->Opers).at(0);
  EXPECT_TRUE(IsPasswordHashed(admin.Password));
  EXPECT_TRUE(VerifyPassword(admin.Password, "pumpkins"));
  EXPECT_FALSE(VerifyPassword(admin.Password, "pumpkin"));
  EXPECT_TRUE(PlainTextSecretWarnings(*config).empty());

  // Searching the saved file also covers fields that the checks on the operator entry do not look
  // at.
  solvane::testing::TempDir dir;
  ASSERT_EQ(SaveConfig(*config, dir.File("config.json")), "");
  EXPECT_THAT(dir.Read("config.json"), Not(HasSubstr("pumpkins")));
}

TEST(Passwords, PlainTextWarnings) {
  Config c;
  std::string hash = CryptHash("$6$", "x");
  c.Opers = std::vector<OperEntry>{{.Name = "alice", .Password = "opensesame"}, {.Name = "bob", .Password = hash}};
  c.SASL = SASLConfig{std::vector<SASLAccount>{{"carol", "hunter2"}, {"dave", hash}, {"erin", ""}}};
  c.Linking.Password = "linkpass";
  c.Linking.Links = std::vector<LinkEntry>{{.Name = "peer", .Password = "outgoing"}};
  std::vector<std::string> warnings = PlainTextSecretWarnings(c);
  // Three warnings, in the order operators, accounts, linking: alice, carol and the linking
  // password. bob and dave store hashes, and the password of the single link is not reported
  // although it is plain text. The assertion guards the indexing below.
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0], "Warning: operator alice has a plain-text password; store a crypt(3) hash instead");
  EXPECT_THAT(warnings[1], HasSubstr("carol"));
  EXPECT_THAT(warnings[2], HasSubstr("linking.password"));
  for (const auto& w : warnings) {
    for (const char* secret : {"opensesame", "hunter2", "linkpass", "outgoing"}) {
      EXPECT_THAT(w, Not(HasSubstr(secret)));
    }
  }
  c.Linking.Password = hash;
  EXPECT_EQ(PlainTextSecretWarnings(c).size(), 2u);
}
