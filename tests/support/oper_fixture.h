#pragma once
// Operator logins and line collection for the operator command tests.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "channel_helpers.h"
#include "config.h"
#include "server_fixture.h"
#include "test_client.h"

namespace solvane::testing {

// TestConfig with two plain-text operator entries admitted from anywhere:
// "op" / "secret" (class "netadmin") and "op2" / "secret2" (class "helper").
std::shared_ptr<Config> OperTestConfig();

// Sends OPER and reads through the client's own "is now an IRC operator"
// notice; false when it did not arrive.
bool OperUp(TestClient& c, const std::string& nick, const std::string& name = "op",
            const std::string& password = "secret");

// A server with two operators (boss as "op", op2 as "op2") and one
// ordinary user (bob), all registered and quiet when the test starts.
struct OperCrew {
  explicit OperCrew(std::shared_ptr<Config> cfg = OperTestConfig());
  std::shared_ptr<Client> get(const std::string& nick) { return f.registry().GetClient(nick); }
  // A registered user, with the connect notices it caused drained.
  std::unique_ptr<TestClient> user(const std::string& nick);

  ServerFixture f;
  std::unique_ptr<TestClient> boss, op2, bob;
  bool ok = false;
};

// Drops every line queued for the client so far (through a barrier).
void Drain(TestClient& c);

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
