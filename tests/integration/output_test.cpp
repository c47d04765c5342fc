// The output path on real connections: a fan-out that reaches members on
// every event loop, and a write that never completes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "channel.h"
#include "client.h"
#include "log_capture.h"
#include "process_runner.h"
#include "server_fixture.h"
#include "slowdown.h"

using namespace solvane;
using namespace solvane::testing;
using namespace std::chrono_literals;

namespace {

uint16_t localPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

uint16_t peerPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

// The server's end of the connection whose client side is bound to
// clientPort: the server runs in this process, so its descriptor is ours.
int serverSideOf(uint16_t serverPort, uint16_t clientPort) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (dirent* e = ::readdir(dir)) {
    int fd = std::atoi(e->d_name);
    struct stat st{};
    if (e->d_name[0] == '.' || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    if (localPort(fd) == serverPort && peerPort(fd) == clientPort) found = fd;
  }
  ::closedir(dir);
  return found;
}

// A connection that registers and then never reads, with a small receive
// buffer.
int connectNeverReading(uint16_t port, const std::string& nick) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  std::string hello = "NICK " + nick + "\r\nUSER u 0 * :never reads\r\n";
  ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
  return fd;
}

}  // namespace

// Many more members than the server has event loops, so every fan-out
// reaches members on its own loop and batches to every other loop while
// other senders fan out at the same time.
TEST(Output, FanOutAcrossLoopsReachesEveryMemberOnceAndInOrder) {
  ServerFixture f;
  constexpr size_t kMembers = 67;
  constexpr int kSenders = 3, kEach = 30;
  auto ch = f.registry().GetOrCreateChannel("#crowd");
  std::vector<std::unique_ptr<TestClient>> members;
  for (size_t i = 0; i < kMembers; ++i) {
    std::string nick = "m" + std::to_string(i);
    auto c = f.Registered(nick);
    ASSERT_TRUE(c) << nick;
    ch->AddClient(f.registry().GetClient(nick), "o");
    members.push_back(std::move(c));
  }
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s)
    threads.emplace_back([&, s] {
      std::string batch;
      for (int n = 0; n < kEach; ++n) batch += "PRIVMSG #crowd :" + std::to_string(n) + "\r\n";
      members[s]->SendRaw(batch);
    });
  for (auto& t : threads) t.join();
  // A barrier per client: the text of the lines before its PONG.
  auto readThrough = [&](size_t i, const std::string& token, std::vector<std::string>& into) {
    members[i]->Send("PING :" + token);
    auto lines = members[i]->LinesUntil(":Solvane PONG Solvane :" + token, 5000ms);
    ASSERT_FALSE(lines.empty() || lines.back() != ":Solvane PONG Solvane :" + token) << "m" << i;
    into.insert(into.end(), lines.begin(), lines.end() - 1);
  };
  // Once a sender has its PONG, its lines are queued to every member.
  std::vector<std::vector<std::string>> received(kMembers);
  for (int s = 0; s < kSenders; ++s) readThrough(s, "sent", received[s]);
  const std::regex line(R"(:m(\d+)!user@127\.0\.0\.1 PRIVMSG #crowd :(\d+))");
  for (size_t i = 0; i < kMembers; ++i) {
    readThrough(i, "end", received[i]);
    std::vector<int> next(kSenders, 0);
    for (const auto& got : received[i]) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(got, m, line)) << "m" << i << ": " << got;
      int s = std::stoi(m[1]);
      ASSERT_LT(s, kSenders) << got;
      EXPECT_NE(static_cast<size_t>(s), i) << "an echo: " << got;
      EXPECT_EQ(std::stoi(m[2]), next[s]++) << "m" << i << ": " << got;  // once each, in order
    }
    for (int s = 0; s < kSenders; ++s)
      EXPECT_EQ(next[s], static_cast<size_t>(s) == i ? 0 : kEach) << "m" << i << " from m" << s;
  }
}

// Lines to a member on another loop go three ways: a channel message to
// each recipient's queue, a topic through the channel's member snapshot,
// a private message to the one queue. Mixed, one sender's lines still
// arrive in the order it sent them.
TEST(Output, ChannelAndPrivateLinesFromOneSenderKeepTheirOrderOnAnotherLoop) {
  ServerFixture f;
  auto sender = f.Registered("s");
  ASSERT_TRUE(sender);
  asio::io_context* senderLoop = &f.registry().GetClient("s")->Loop();
  auto ch = f.registry().GetOrCreateChannel("#mix");
  ch->AddClient(f.registry().GetClient("s"), "o");
  std::unique_ptr<TestClient> recipient;
  std::string to;
  for (int i = 0; i < 16 && !recipient; ++i) {
    std::string nick = "r" + std::to_string(i);
    auto c = f.Registered(nick);
    ASSERT_TRUE(c) << nick;
    auto client = f.registry().GetClient(nick);
    ch->AddClient(client, "");
    if (&client->Loop() != senderLoop) {
      recipient = std::move(c);
      to = nick;
    }
  }
  if (!recipient) GTEST_SKIP() << "the server runs one event loop";
  std::string batch;
  for (int n = 0; n < 45; ++n) {
    const char* form[] = {"PRIVMSG #mix :", "PRIVMSG ", "TOPIC #mix :"};
    batch += form[n % 3];
    if (n % 3 == 1) batch += to + " :";
    batch += std::to_string(n) + "\r\n";
  }
  sender->SendRaw(batch + "PING :sent\r\n");
  ASSERT_FALSE(sender->Expect(":Solvane PONG Solvane :sent", 5000ms).empty());
  recipient->Send("PING :end");
  auto lines = recipient->LinesUntil(":Solvane PONG Solvane :end", 5000ms);
  const std::regex line(R"(:s!user@127\.0\.0\.1 (PRIVMSG|TOPIC) \S+ :(\d+))");
  int next = 0;
  for (const auto& got : lines) {
    std::smatch m;
    if (!std::regex_match(got, m, line)) continue;
    EXPECT_EQ(std::stoi(m[2]), next++) << got;
  }
  EXPECT_EQ(next, 45);
}

TEST(Output, WriteThatNeverCompletesFailsAtTheWriteTimeOut) {
  LogCapture log;
  ServerFixture f;
  int fd = connectNeverReading(f.port(), "stuck");
  ASSERT_GE(fd, 0);
  std::shared_ptr<Client> stuck;
  ASSERT_TRUE(WaitUntil([&] { return (stuck = f.registry().GetClient("stuck")) && stuck->IsRegistered(); }, Slow(3000ms)));
  // The kernel would otherwise take megabytes before a write has to wait.
  int server = serverSideOf(f.port(), localPort(fd));
  ASSERT_GE(server, 0);
  int small = 4096;
  ASSERT_EQ(::setsockopt(server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);

  // Far less than the queue's cap, far more than the socket holds.
  auto start = std::chrono::steady_clock::now();
  const std::string text(400, 'x');
  for (int i = 0; i < 500; ++i) stuck->SendMessage(text);
  EXPECT_TRUE(stuck->IsConnected());
  const std::chrono::milliseconds writeTimeout =
      std::chrono::duration_cast<std::chrono::milliseconds>(f.server().GetTimings().writeTimeout);
  EXPECT_TRUE(WaitUntil([&] { return !stuck->IsConnected(); }, writeTimeout + Slow(2000ms)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, writeTimeout);
  EXPECT_TRUE(f.WaitForClients(0));
  auto messages = log.Messages();
  std::string failure;
  for (const auto& m : messages)
    if (m.rfind("Error sending message to stuck@", 0) == 0) failure = m;
  EXPECT_TRUE(std::regex_match(failure, std::regex(R"(Error sending message to stuck@127\.0\.0\.1\[\S+\]: i/o timeout \(msg: .{1,50}\.\.\.\))")))
      << failure;
  const std::regex marked(R"(Client stuck@\S+ marked as disconnected after 1 write errors)");
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [&](const std::string& m) { return std::regex_match(m, marked); }),
            1);
  EXPECT_EQ(stuck->QuitReason(), "Write error");
  ::close(fd);
}
