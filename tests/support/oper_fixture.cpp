#include "oper_fixture.h"

namespace solvane::testing {

std::shared_ptr<Config> OperTestConfig() {
  auto cfg = TestConfig();
  cfg->Opers = std::vector<OperEntry>{
      {.Name = "op", .Password = "secret", .Host = "*@*", .Class = "netadmin"},
      {.Name = "op2", .Password = "secret2", .Host = "*@*", .Class = "helper"},
  };
  return cfg;
}

bool OperUp(TestClient& c, const std::string& nick, const std::string& name, const std::string& password) {
  c.Send("OPER " + name + " " + password);
  return !c.Expect(":\\S+ NOTICE " + nick + " :\\*\\*\\* \\S*" + nick + " \\(.*\\) is now an IRC operator.*").empty();
}

OperCrew::OperCrew(std::shared_ptr<Config> cfg) : f(std::move(cfg)) {
  boss = f.Registered("boss");
  op2 = f.Registered("op2");
  bob = f.Registered("bob");
  ok = boss && op2 && bob && OperUp(*boss, "boss") && OperUp(*op2, "op2", "op2", "secret2");
  if (!ok) return;
  // op2 logged in last: once its barrier returns, its login notice to boss
  // is queued.
  Drain(*op2);
  Drain(*boss);
  Drain(*bob);
}

std::unique_ptr<TestClient> OperCrew::user(const std::string& nick) {
  auto c = f.Registered(nick);
  // The connect notice follows the welcome burst: once the newcomer's own
  // barrier returns, it is queued for the operators.
  if (c) {
    EXPECT_TRUE(c->Quiet()) << nick;
  }
  Drain(*boss);
  Drain(*op2);
  return c;
}

void Drain(TestClient& c) { c.Barrier(); }

ChangeDir::ChangeDir(const std::filesystem::path& to) : back_(std::filesystem::current_path()) {
  std::filesystem::current_path(to);
}

ChangeDir::~ChangeDir() { std::filesystem::current_path(back_); }

}  // namespace solvane::testing
