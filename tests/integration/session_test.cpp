// The session loop: line limits, flood control, deadlines, output path.
#include <gtest/gtest.h>

#include <thread>

#include "client.h"
#include "server_fixture.h"
#include "slowdown.h"

using namespace solvane;
using namespace solvane::testing;
using namespace std::chrono_literals;

TEST(Session, LineLengthBoundary) {
  ServerFixture f;
  auto c = f.Connect();
  // 4095 bytes plus LF fit the buffer.
  std::string line = "PING :" + std::string(4095 - 6, 'a');
  c->SendRaw(line + "\n");
  auto reply = c->ReadLine();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->substr(0, 22), ":Solvane PONG Solvane ");
  // 4094 plus CR LF fit as well.
  c->SendRaw("PING :" + std::string(4094 - 6, 'b') + "\r\n");
  ASSERT_TRUE(c->ReadLine());
  // One byte more ends the session without an ERROR line.
  c->SendRaw("PING :" + std::string(4096 - 6, 'c') + "\n");
  EXPECT_TRUE(c->WaitClosed());
  EXPECT_TRUE(c->Skipped().empty());
}

TEST(Session, EmptyAndNonPrintableLines) {
  ServerFixture f;
  auto c = f.Connect();
  c->SendRaw("\r\n   \r\n\t\n");
  c->SendRaw(std::string("PING :a\0b\r\n", 11));
  c->SendRaw("PING :a\rb\r\n");
  EXPECT_TRUE(c->Quiet());
  // UTF-8, colour codes and CTCP markers are accepted.
  c->Send("PING :\xC3\xA9t\xC3\xA9\x03" "4\x01");
  EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane PONG Solvane :\xC3\xA9t\xC3\xA9\x03" "4\x01");
}

TEST(Session, FloodLimitEndsTheSessionAtLine61) {
  auto t = FastTimings();
  t.floodMinWindow = Slow(3s);  // no scheduling hiccup may reset the count
  ServerFixture f(TestConfig(), t);
  auto c = f.Registered("flooder");
  ASSERT_TRUE(c);
  // Spaces-only lines are not counted.
  for (int i = 0; i < 10; ++i) c->Send("   ");
  for (int i = 0; i < 59; ++i) c->Send("PONG :x");
  c->Send("PING :alive");  // the 60th line still passes
  EXPECT_FALSE(c->Expect(":Solvane PONG Solvane :alive").empty());
  auto d = f.Registered("flood2");
  ASSERT_TRUE(d);
  for (int i = 0; i < 61; ++i) d->Send("PONG :x");
  EXPECT_FALSE(d->Expect("ERROR :Excess Flood").empty());
  EXPECT_TRUE(d->WaitClosed());
}

TEST(Session, FloodCountResetsAfterAQuietGap) {
  ServerFixture f;  // flood window: 10 configured seconds of 10 ms = 100 ms
  auto c = f.Registered("patient");
  ASSERT_TRUE(c);
  for (int i = 0; i < 59; ++i) c->Send("PONG :x");
  std::this_thread::sleep_for(Slow(250ms));
  for (int i = 0; i < 59; ++i) c->Send("PONG :x");
  c->Send("PING :still");
  EXPECT_FALSE(c->Expect(":Solvane PONG Solvane :still").empty());
}

TEST(Session, RegistrationTimeoutAfterTheNextLine) {
  auto cfg = TestConfig();
  cfg->Limits.RegistrationTimeout = 20;  // 200 ms with the test's second
  ServerFixture f(cfg);
  auto c = f.Connect();
  c->Send("NICK slow");
  std::this_thread::sleep_for(Slow(300ms));
  c->Send("PING :late");
  EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane PONG Solvane :late");
  EXPECT_EQ(c->ReadLine().value_or(""), "ERROR :Registration timeout");
  EXPECT_TRUE(c->WaitClosed());
}

TEST(Session, ReadDeadlineDropsASilentClient) {
  auto t = FastTimings();
  t.readTimeoutUnregistered = Slow(200ms);
  ServerFixture f(TestConfig(), t);
  auto c = f.Connect();
  ASSERT_TRUE(f.WaitForClients(1));
  EXPECT_TRUE(c->WaitClosed(2000ms));
  EXPECT_TRUE(c->Skipped().empty());
  EXPECT_TRUE(f.WaitForClients(0));
}

TEST(Session, ServerFullRefusesTheExtraConnection) {
  auto cfg = TestConfig();
  cfg->Limits.MaxClients = 2;
  ServerFixture f(cfg);
  auto a = f.Connect();
  auto b = f.Connect();
  ASSERT_TRUE(f.WaitForClients(2));
  auto c = f.Connect();
  EXPECT_EQ(c->ReadLine().value_or(""), "ERROR :Server full");
  EXPECT_TRUE(c->WaitClosed());
  a->Send("PING :ok");
  EXPECT_EQ(a->ReadLine().value_or(""), ":Solvane PONG Solvane :ok");
}

TEST(Session, ReaderThatStopsReadingDoesNotSlowOthers) {
  ServerFixture f;
  auto stuck = f.Registered("stuck");
  auto fast = f.Registered("fast");
  ASSERT_TRUE(stuck && fast);
  auto target = f.server().GetClient("stuck");
  ASSERT_TRUE(target);
  // Far more than the socket buffers and the 1 MiB queue can hold.
  std::string text(400, 'x');
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20000 && target->IsConnected(); ++i) target->SendMessage(text);
  EXPECT_FALSE(target->IsConnected());
  EXPECT_LT(std::chrono::steady_clock::now() - start, Slow(2s));
  fast->Send("PING :quick");
  EXPECT_FALSE(fast->Expect(":Solvane PONG Solvane :quick", 1000ms).empty());
  EXPECT_TRUE(f.WaitForClients(1));
}

TEST(Session, ForceDisconnectSendsErrorAndEnds) {
  ServerFixture f;
  auto c = f.Registered("victim");
  ASSERT_TRUE(c);
  auto client = f.server().GetClient("victim");
  ASSERT_TRUE(client);
  client->ForceDisconnect("Connection health check failed");
  EXPECT_EQ(c->ReadLine().value_or(""), "ERROR :Connection health check failed");
  EXPECT_TRUE(c->WaitClosed());
  EXPECT_TRUE(f.WaitForClients(0));
}

TEST(Session, OutputStaysWholeAndOrderedUnderConcurrentSenders) {
  ServerFixture f;
  auto c = f.Registered("reader");
  ASSERT_TRUE(c);
  auto client = f.server().GetClient("reader");
  constexpr int kThreads = 8, kLines = 500;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) client->SendMessage("LINE " + std::to_string(t) + " " + std::to_string(i));
    });
  for (auto& s : senders) s.join();
  std::vector<int> next(kThreads, 0);
  std::regex re("LINE (\\d+) (\\d+)");
  for (int n = 0; n < kThreads * kLines; ++n) {
    auto line = c->ReadLine();
    ASSERT_TRUE(line);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*line, m, re)) << *line;
    int t = std::stoi(m[1]), i = std::stoi(m[2]);
    EXPECT_EQ(i, next[t]++);
  }
}
