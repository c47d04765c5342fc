// No socket write while the registry's or a channel's lock is held: every
// send of the process is checked by a probe that must be able to take those
// locks meanwhile.
#include <gtest/gtest.h>

#include "channel.h"
#include "client.h"
#include "oper_fixture.h"
#include "send_probe.h"
#include "server_fixture.h"

using namespace solvane;
using namespace solvane::testing;

namespace {

// Takes the registry's lock and #room's lock for writing, changing nothing.
std::function<void()> registryAndRoom(Registry& registry) {
  return [&registry] {
    registry.RemoveChannel("#never-created");
    if (auto room = registry.GetChannel("#room")) room->RemoveBan("never!set@mask");
  };
}

}  // namespace

TEST(SendOutsideLocks, ServerFullRefusal) {
  auto cfg = OperTestConfig();
  cfg->Limits.MaxClients = 1;
  ServerFixture f(cfg);
  auto first = f.Registered("first");
  ASSERT_TRUE(first);
  SendProbe probe(registryAndRoom(f.registry()));
  auto refused = f.Connect();
  EXPECT_EQ(refused->ReadLine().value_or(""), "ERROR :Server full");
  EXPECT_TRUE(refused->WaitClosed());
  EXPECT_GT(probe.Sends(), 0);
  EXPECT_EQ(probe.SendsUnderLock(), 0);
}

TEST(SendOutsideLocks, SajoinJoinLine) {
  OperCrew crew;
  ASSERT_TRUE(crew.ok);
  auto carol = JoinedClient(crew.f, "carol", "#room");
  ASSERT_TRUE(carol);
  Drain(*crew.boss);
  SendProbe probe(registryAndRoom(crew.f.registry()));
  crew.boss->Send("SAJOIN bob #room");
  EXPECT_EQ(crew.bob->ReadLine().value_or(""), ":bob!user@127.0.0.1 JOIN :#room");
  EXPECT_EQ(carol->ReadLine().value_or(""), ":bob!user@127.0.0.1 JOIN :#room");
  EXPECT_NE(crew.boss->Expect(".* :\\*\\*\\* Forced bob to join #room"), "");
  EXPECT_GT(probe.Sends(), 0);
  EXPECT_EQ(probe.SendsUnderLock(), 0);
}

TEST(SendOutsideLocks, DieNoticeToEveryClient) {
  OperCrew crew;
  ASSERT_TRUE(crew.ok);
  auto unregistered = crew.f.Connect();
  ASSERT_TRUE(crew.f.WaitForClients(4));
  SendProbe probe(registryAndRoom(crew.f.registry()));
  crew.boss->Send("DIE");
  const std::string notice = ":Solvane NOTICE \\* :\\*\\*\\* Server shutting down by boss";
  for (auto* c : {crew.bob.get(), crew.op2.get(), unregistered.get()}) EXPECT_NE(c->Expect(notice), "");
  crew.f.server().WaitShutdownComplete();
  EXPECT_GT(probe.Sends(), 0);
  EXPECT_EQ(probe.SendsUnderLock(), 0);
}
