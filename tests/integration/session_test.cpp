// The session loop: line limits, flood control, deadlines, output path.
#include <gtest/gtest.h>

#include <thread>

#include "client.h"
#include "process_runner.h"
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
  // One byte more is dropped with 417 and the session goes on; so is a line
  // far past the buffer, arriving in pieces, answered once at its end.
  c->SendRaw("PING :" + std::string(4096 - 6, 'c') + "\n");
  EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane 417 * :Input line was too long");
  const std::string piece(64 * 1024, 'd');
  c->SendRaw("PING :");
  for (int i = 0; i < 16; ++i) c->SendRaw(piece);
  c->SendRaw("\r\nPING :after\r\n");
  EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane 417 * :Input line was too long");
  EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane PONG Solvane :after");
  EXPECT_TRUE(c->Quiet());
}

TEST(Session, TagPrefixHasItsOwnLimit) {
  ServerFixture f;
  auto c = f.Connect();
  // The tag prefix ('@' through the space) may take 4096 bytes, the rest
  // of the line as much as an untagged line.
  auto tags = [](size_t data) { return "@+a=" + std::string(data - 3, 'x') + " "; };
  struct Case {
    std::string line;
    bool accepted;
  } cases[] = {
      {tags(4094) + "PING :short", true},
      {tags(4095) + "PING :short", false},
      {tags(4094) + "PING :" + std::string(4095 - 6, 'r'), true},
      {tags(4094) + "PING :" + std::string(4096 - 6, 'r'), false},
      {tags(4094) + "PING :" + std::string(4094 - 6, 'r') + "\r", true},
  };
  for (const auto& tc : cases) {
    c->SendRaw(tc.line + "\n");
    std::string reply = c->ReadLine().value_or("<none>");
    if (tc.accepted)
      EXPECT_EQ(reply.substr(0, 22), ":Solvane PONG Solvane ") << tc.line.size();
    else
      EXPECT_EQ(reply, ":Solvane 417 * :Input line was too long") << tc.line.size();
  }
  EXPECT_TRUE(c->Quiet());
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

namespace {

// Connections that trickle one byte at a time and never end a line.
struct Drips {
  std::vector<std::unique_ptr<TestClient>> sockets;
  std::vector<std::vector<std::string>> lines;  // what each one was sent

  Drips(ServerFixture& f, size_t n) : lines(n) {
    for (size_t i = 0; i < n; ++i) sockets.push_back(f.Connect());
  }
  // Sends a byte to each open socket every period until all are closed or
  // the time is up; returns when the last one closed, or nullopt if some stayed.
  std::optional<std::chrono::steady_clock::time_point> DripUntilClosed(std::chrono::milliseconds period,
                                                                     std::chrono::milliseconds limit) {
    auto start = std::chrono::steady_clock::now();
    std::vector<bool> closed(sockets.size(), false);
    while (std::chrono::steady_clock::now() - start < Slow(limit)) {
      size_t open = 0;
      for (size_t i = 0; i < sockets.size(); ++i) {
        if (closed[i]) continue;
        while (auto line = sockets[i]->ReadLine(2ms)) lines[i].push_back(*line);
        if (sockets[i]->WaitClosed(0ms)) {
          closed[i] = true;
          continue;
        }
        ++open;
        sockets[i]->SendRaw("x");
      }
      if (open == 0) return std::chrono::steady_clock::now();
      std::this_thread::sleep_for(period);
    }
    return std::nullopt;
  }
};

}  // namespace

TEST(Session, RegistrationTimerFiresWithoutALine) {
  auto cfg = TestConfig();
  cfg->Limits.RegistrationTimeout = 20;  // 200 ms with the test's second
  ServerFixture f(cfg);
  // Registered first, well inside its own timer even on a loaded machine.
  auto ok = f.Registered("early");
  ASSERT_TRUE(ok);
  auto start = std::chrono::steady_clock::now();
  Drips drips(f, 2);
  drips.sockets[1]->Send("NICK slow");  // a started registration changes nothing
  ASSERT_TRUE(f.WaitForClients(3));
  auto closed = drips.DripUntilClosed(20ms, 3000ms);
  ASSERT_TRUE(closed) << "a trickling client was never timed out";
  EXPECT_GE(*closed - start, Slow(200ms));
  for (const auto& lines : drips.lines)
    EXPECT_EQ(lines, std::vector<std::string>{"ERROR :Registration timeout"});
  // A client registered in time is left alone.
  ok->Send("PING :still");
  EXPECT_EQ(ok->ReadLine().value_or(""), ":Solvane PONG Solvane :still");
}

TEST(Session, ReadDeadlineCoversTheWholeLine) {
  auto t = FastTimings();
  t.readTimeoutUnregistered = Slow(300ms);
  t.readTimeoutRegistered = Slow(300ms);
  auto cfg = TestConfig();
  cfg->Limits.RegistrationTimeout = 100000;  // far away: only the read deadline acts
  ServerFixture f(cfg, t);
  Drips drips(f, 2);
  ASSERT_TRUE(drips.sockets[1]->Register("dripper"));
  auto start = std::chrono::steady_clock::now();
  // Bytes every 30 ms keep no line alive past its deadline; no ERROR line
  // is sent for a deadline.
  auto closed = drips.DripUntilClosed(30ms, 4000ms);
  ASSERT_TRUE(closed) << "a line that never ended kept the connection";
  EXPECT_GE(*closed - start, Slow(200ms));
  for (const auto& lines : drips.lines) EXPECT_TRUE(lines.empty()) << lines.front();
  EXPECT_TRUE(f.WaitForClients(0));
}

TEST(Session, TricklersCannotHoldEverySlot) {
  auto cfg = TestConfig();
  cfg->Limits.MaxClients = 4;
  cfg->Limits.RegistrationTimeout = 20;
  ServerFixture f(cfg);
  Drips drips(f, 4);
  ASSERT_TRUE(f.WaitForClients(4));
  auto refused = f.Connect();
  EXPECT_EQ(refused->ReadLine().value_or(""), "ERROR :Server full");
  ASSERT_TRUE(drips.DripUntilClosed(20ms, 3000ms));
  ASSERT_TRUE(f.WaitForClients(0));
  EXPECT_TRUE(f.Registered("newcomer"));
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
  auto target = f.registry().GetClient("stuck");
  ASSERT_TRUE(target);
  // Far more than the socket buffers and the 1 MiB queue can hold.
  std::string text(400, 'x');
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20000 && target->IsConnected(); ++i) target->SendMessage(text);
  // The lines are queued on the client's own loop, which may still be
  // working through them when the last is posted.
  EXPECT_TRUE(WaitUntil([&] { return !target->IsConnected(); }, Slow(5s)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, Slow(2s));
  fast->Send("PING :quick");
  EXPECT_FALSE(fast->Expect(":Solvane PONG Solvane :quick", 1000ms).empty());
  EXPECT_TRUE(f.WaitForClients(1));
}

TEST(Session, ForceDisconnectSendsErrorAndEnds) {
  ServerFixture f;
  auto c = f.Registered("victim");
  ASSERT_TRUE(c);
  auto client = f.registry().GetClient("victim");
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
  auto client = f.registry().GetClient("reader");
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

TEST(Session, ABurstFromOneConnectionDoesNotHoldItsThread) {
  // One I/O thread, so that a session that never yields would hold it all.
  auto cfg = TestConfig();
  cfg->Limits.RegistrationTimeout = 100000;  // the burst may take a while under sanitizers
  auto server = Server::NewServer(cfg, FastTimings(), 1);
  ASSERT_FALSE(server->Open());
  auto pongsHandled = [&] {
    for (const auto& s : server->GetCommandStats())
      if (s.command == "PONG") return s.count;
    return int64_t{0};
  };
  TestClient other(server->Port());
  TestClient flooder(server->Port());  // unregistered lines are not flood-counted
  ASSERT_TRUE(other.Quiet() && flooder.Quiet());
  constexpr int kLines = 20000;  // PONG: no reply, so no output piles up
  std::string burst;
  for (int i = 0; i < kLines; ++i) burst += "PONG :x\r\n";
  flooder.SendRaw(burst);
  other.Send("PING :meanwhile");
  TestClient late(server->Port());
  late.Send("PING :late");
  EXPECT_EQ(other.ReadLine().value_or(""), ":Solvane PONG Solvane :meanwhile");
  EXPECT_EQ(late.ReadLine().value_or(""), ":Solvane PONG Solvane :late");
  // Both were answered while the burst was still being worked through.
  EXPECT_LT(pongsHandled(), kLines);
  // The rest of the burst may take long on a loaded machine.
  EXPECT_TRUE(flooder.Quiet(std::chrono::seconds(30)));
  EXPECT_EQ(pongsHandled(), kLines);
  server->Stop();
}
