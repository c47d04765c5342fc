// DIE: its permission, its notices and the shutdown it starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "client.h"
#include "oper_fixture.h"
#include "server_fixture.h"
#include "temp_dir.h"

using namespace solvane;
using namespace solvane::testing;

namespace {

enum class ClassesFile { Disabled, Unreadable, WithDie, WithoutDie };

// "boss" logs in as operator "boss"; the classes file (when readable)
// gives that entry's class the die permission or not.
std::shared_ptr<Config> dieConfig(const TempDir& dir, ClassesFile mode) {
  auto cfg = OperTestConfig();
  cfg->Opers->push_back({.Name = "boss", .Password = "pw", .Host = "*@*", .Class = "netadmin"});
  const char* permissions = mode == ClassesFile::WithDie ? R"(["kill", "die"])" : R"(["kill"])";
  dir.Write("opers.json", std::string(R"({"classes": [{"name": "netadmin", "permissions": )") + permissions +
                              R"(}], "opers": [{"name": "boss", "password": "x", "host": "*@*", "class": "netadmin"}]})");
  cfg->OperConfig = {.ConfigFile = mode == ClassesFile::Unreadable ? dir.File("missing.json") : dir.File("opers.json"),
                     .Enable = mode != ClassesFile::Disabled};
  return cfg;
}

bool listenerClosed(uint16_t port) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline) {
    TestClient probe(port);
    if (!probe.Connected()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

TEST(Die, WithoutThePermissionNothingHappens) {
  // Without the permission in the class, and with a classes file that
  // cannot be read (which grants nothing).
  for (auto mode : {ClassesFile::WithoutDie, ClassesFile::Unreadable}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TempDir dir;
    ServerFixture f(dieConfig(dir, mode));
    auto boss = f.Registered("boss");
    ASSERT_TRUE(boss);
    ASSERT_TRUE(OperUp(*boss, "boss", "boss", "pw"));
    boss->Send("DIE");
    EXPECT_EQ(boss->ReadLine().value_or(""), ":Solvane 481 boss :Permission Denied- You need die permission");
    EXPECT_TRUE(boss->Quiet());
    EXPECT_FALSE(f.server().IsShuttingDown());
    EXPECT_TRUE(f.Registered("still"));
  }
}

TEST(Die, NotifiesEveryConnectionAndShutsDown) {
  for (auto mode : {ClassesFile::Disabled, ClassesFile::WithDie}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TempDir dir;
    ServerFixture f(dieConfig(dir, mode));
    auto boss = f.Registered("boss");
    auto watcher = f.Registered("watcher");
    auto bob = f.Registered("bob");
    auto pending = f.Connect();
    ASSERT_TRUE(boss && watcher && bob);
    ASSERT_TRUE(OperUp(*boss, "boss", "boss", "pw"));
    ASSERT_TRUE(OperUp(*watcher, "watcher", "op2", "secret2"));
    // Disconnect notices of the others would interleave with the shutdown.
    boss->Send("SNOMASK -c");
    watcher->Send("SNOMASK -c");
    // watcher's barrier first: its OPER notice to boss is queued by then.
    Drain(*watcher);
    Drain(*boss);
    ASSERT_TRUE(f.WaitForClients(4));

    boss->Send("DIE");
    const std::string announce = ":Solvane NOTICE * :*** Server shutting down by boss";
    for (auto* op : {boss.get(), watcher.get()}) {
      std::string nick = op == boss.get() ? "boss" : "watcher";
      EXPECT_EQ(ReadLines(*op, 4), (std::vector<std::string>{
                                       ":Solvane NOTICE " + nick + " :*** boss (user@127.0.0.1) issued DIE command",
                                       announce,
                                       "ERROR :Server shutting down",
                                       "ERROR :Server shutdown",
                                   }));
    }
    for (auto* c : {bob.get(), pending.get()})
      EXPECT_EQ(ReadLines(*c, 3),
                (std::vector<std::string>{announce, "ERROR :Server shutting down", "ERROR :Server shutdown"}));
    for (auto* c : {boss.get(), watcher.get(), bob.get(), pending.get()}) {
      EXPECT_TRUE(c->WaitClosed());
      EXPECT_TRUE(c->Skipped().empty()) << ::testing::PrintToString(c->Skipped());
    }
    EXPECT_TRUE(f.server().IsShuttingDown());
    f.server().Wait();  // returns: the shutdown signal is up
    EXPECT_TRUE(listenerClosed(f.port()));
    EXPECT_TRUE(f.WaitForClients(0));
  }
}

TEST(Die, RepeatedDieThenASignalShutdownDoNotFail) {
  ServerFixture f(OperTestConfig());
  auto boss = f.Registered("boss");
  auto bob = f.Registered("bob");
  ASSERT_TRUE(boss && bob);
  ASSERT_TRUE(OperUp(*boss, "boss"));
  Drain(*boss);
  boss->Send("DIE");
  boss->Send("DIE");
  // Both DIEs announce (the second may land after the first shutdown's
  // notice); only one shutdown runs.
  ASSERT_TRUE(bob->WaitClosed());
  auto lines = bob->Skipped();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), ":Solvane NOTICE * :*** Server shutting down by boss"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ERROR :Server shutting down"), 1);
  EXPECT_EQ(lines.front(), ":Solvane NOTICE * :*** Server shutting down by boss");
  EXPECT_EQ(lines.back(), "ERROR :Server shutdown");
  EXPECT_TRUE(boss->WaitClosed());
  // The signal path runs Shutdown on top of it and returns.
  f.server().Shutdown();
  EXPECT_TRUE(f.server().IsShuttingDown());
}
