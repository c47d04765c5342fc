// Operator permissions belong to the entry OPER matched: a nick change
// moves none, and a classes file that cannot be used grants none.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "client.h"
#include "log_capture.h"
#include "oper_fixture.h"
#include "server_fixture.h"
#include "temp_dir.h"

using namespace solvane;
using namespace solvane::testing;

namespace {

// "weak" has a class without permissions, "root" one with every permission
// the server asks for.
const char* kClassesFile = R"({
  "classes": [
    {"name": "helper", "permissions": []},
    {"name": "netadmin", "permissions": ["die", "god_mode", "stealth_mode"]}
  ],
  "opers": [
    {"name": "weak", "password": "w", "host": "*@*", "class": "helper"},
    {"name": "root", "password": "r", "host": "*@*", "class": "netadmin"}
  ]
})";

std::shared_ptr<Config> classesConfig(const TempDir& dir) {
  auto cfg = OperTestConfig();
  dir.Write("opers.json", kClassesFile);
  cfg->OperConfig = {.ConfigFile = dir.File("opers.json"), .Enable = true};
  return cfg;
}

std::string noDie(const std::string& nick) {
  return ":Solvane 481 " + nick + " :Permission Denied- You need die permission";
}
std::string noGod(const std::string& nick) {
  return ":Solvane 481 " + nick + " :Permission Denied - You need god_mode permission";
}

}  // namespace

TEST(OperLoginRights, FollowTheLoginNotTheNick) {
  TempDir dir;
  ServerFixture f(classesConfig(dir));
  auto w = f.Registered("w1");
  auto r = f.Registered("r1");
  ASSERT_TRUE(w && r);
  ASSERT_TRUE(OperUp(*w, "w1", "weak", "w"));
  ASSERT_TRUE(OperUp(*r, "r1", "root", "r"));
  Drain(*w);
  Drain(*r);
  // The weak operator takes the strong entry's name as its nick.
  w->Send("NICK root");
  ASSERT_EQ(w->ReadLine().value_or(""), ":w1!user@127.0.0.1 NICK :root");
  w->Send("DIE");
  EXPECT_EQ(w->ReadLine().value_or(""), noDie("root"));
  w->Send("MODE root +G");
  EXPECT_EQ(w->ReadLine().value_or(""), noGod("root"));
  EXPECT_FALSE(f.server().IsShuttingDown());
  // The strong operator keeps its rights under any nick.
  r->Send("NICK weak");
  ASSERT_EQ(r->ReadLine().value_or(""), ":r1!user@127.0.0.1 NICK :weak");
  r->Send("MODE weak +G");
  EXPECT_EQ(r->Expect(R"(:weak MODE weak :\+G)"), ":weak MODE weak :+G");
  auto strong = f.registry().GetClient("weak");
  ASSERT_TRUE(strong);
  EXPECT_TRUE(strong->HasOperPermission("die"));
  EXPECT_TRUE(strong->HasGodMode());
}

TEST(OperLoginRights, UnusableClassesFileGrantsNoneAndIsLoggedOncePerVersion) {
  LogCapture log;
  TempDir dir;
  ServerFixture f(classesConfig(dir));
  auto r = f.Registered("r1");
  ASSERT_TRUE(r);
  ASSERT_TRUE(OperUp(*r, "r1", "root", "r"));
  Drain(*r);
  auto client = f.registry().GetClient("r1");
  ASSERT_TRUE(client->HasOperPermission("die"));
  const std::string logged = "Operator classes file unusable, no operator permissions granted: ";

  struct Step {
    const char* what;
    std::function<void()> change;
    std::string error;  // what the log line names
  } steps[] = {
      {"unparsable", [&] { dir.Write("opers.json", R"({"classes": [)"); }, "failed to parse oper config file: "},
      {"missing", [&] { std::filesystem::remove(dir.File("opers.json")); },
       "failed to read oper config file: open " + dir.File("opers.json") + ": no such file or directory"},
  };
  size_t expectedLines = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    for (int i = 0; i < 3; ++i) {
      r->Send("DIE");
      EXPECT_EQ(r->ReadLine().value_or(""), noDie("r1"));
    }
    r->Send("MODE r1 +G");
    EXPECT_EQ(r->ReadLine().value_or(""), noGod("r1"));
    EXPECT_FALSE(client->HasOperPermission("stealth_mode"));
    EXPECT_FALSE(f.server().IsShuttingDown());
    // One line for this version of the file, however often it was asked.
    EXPECT_EQ(log.CountStarting(logged), ++expectedLines);
    EXPECT_EQ(log.CountStarting(logged + step.error), 1u) << log.Text();
  }
  // Repaired: the rights are back, and a new breakage is logged again.
  dir.Write("opers.json", kClassesFile);
  EXPECT_TRUE(client->HasOperPermission("die"));
  std::filesystem::remove(dir.File("opers.json"));
  EXPECT_FALSE(client->HasOperPermission("die"));
  EXPECT_EQ(log.CountStarting(logged), expectedLines + 1);
}
