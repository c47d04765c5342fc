#pragma once
// Operator logins and line collection for the operator command tests.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "test_client.h"

namespace solvane::testing {

// TestConfig with two plain-text operator entries admitted from anywhere:
// "op" / "secret" (class "netadmin") and "op2" / "secret2" (class "helper").
std::shared_ptr<Config> OperTestConfig();

// Sends OPER and reads through the client's own "is now an IRC operator"
// notice; false when it did not arrive.
bool OperUp(TestClient& c, const std::string& nick, const std::string& name = "op",
            const std::string& password = "secret");

// The next n lines; shorter when the deadline passes first.
std::vector<std::string> ReadLines(TestClient& c, size_t n, std::chrono::milliseconds timeout = 2000ms);

// Reads and drops lines until none arrives for the window.
void Drain(TestClient& c, std::chrono::milliseconds window = 100ms);

// Restores the working directory at scope end (tests that reload
// config.json chdir into a TempDir).
class ChangeDir {
 public:
  explicit ChangeDir(const std::filesystem::path& to);
  ~ChangeDir();
  ChangeDir(const ChangeDir&) = delete;
  ChangeDir& operator=(const ChangeDir&) = delete;

 private:
  std::filesystem::path back_;
};

}  // namespace solvane::testing
