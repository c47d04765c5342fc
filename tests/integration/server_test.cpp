// Listeners, registry, reload, liveness checks and shutdown.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <asio/ssl.hpp>

#include "channel.h"
#include "client.h"
#include "health.h"
#include "server_fixture.h"
#include "slowdown.h"
#include "temp_dir.h"
#include "tls_cert.h"

using namespace solvane;
using namespace solvane::testing;
using namespace std::chrono_literals;

namespace {

// Connects over TLS, registers, and returns the lines received until 376.
std::vector<std::string> tlsRegister(uint16_t port) {
  asio::io_context io;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.set_verify_mode(asio::ssl::verify_none);
  asio::ssl::stream<asio::ip::tcp::socket> s(io, ctx);
  s.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
  s.handshake(asio::ssl::stream_base::client);
  asio::write(s, asio::buffer(std::string("NICK tls\r\nUSER t 0 * :T\r\n")));
  asio::streambuf buf;
  std::vector<std::string> lines;
  for (;;) {
    std::error_code ec;
    asio::read_until(s, buf, "\r\n", ec);
    if (ec) break;
    std::istream in(&buf);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (line.find(" 376 ") != std::string::npos) break;
  }
  return lines;
}

}  // namespace

TEST(Server, TlsListenerAcceptsAndMarksTheClient) {
  TempDir dir;
  ASSERT_TRUE(WriteSelfSignedCert(dir.File("server.crt"), dir.File("server.key")));
  auto cfg = TestConfig();
  cfg->Server.Listen.EnableSSL = true;
  cfg->Server.Listen.SSLPort = 0;
  cfg->Server.SSL.CertFile = dir.File("server.crt");
  cfg->Server.SSL.KeyFile = dir.File("server.key");
  ServerFixture f(cfg);
  ASSERT_NE(f.server().SSLPort(), 0);
  auto lines = tlsRegister(f.server().SSLPort());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), ":Solvane 001 tls :Welcome to Veldara, tls!t@127.0.0.1");
  EXPECT_NE(std::find(lines.begin(), lines.end(), ":Solvane 221 tls +z"), lines.end());
  // Plain clients still work beside it.
  EXPECT_TRUE(f.Registered("plain"));
}

TEST(Server, MissingCertificateLeavesPlainListenerServing) {
  auto cfg = TestConfig();
  cfg->Server.Listen.EnableSSL = true;
  cfg->Server.Listen.SSLPort = 0;
  cfg->Server.SSL.CertFile = "/nonexistent/server.crt";
  ServerFixture f(cfg);
  EXPECT_EQ(f.server().SSLPort(), 0);
  EXPECT_TRUE(f.Registered("plain"));
}

TEST(Server, ListenFailureIsReported) {
  ServerFixture first;
  auto cfg = TestConfig();
  cfg->Server.Listen.Port = first.port();
  auto server = Server::NewServer(cfg);
  auto err = server->Open();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("failed to listen on 127.0.0.1:" + std::to_string(first.port()) + ": ", 0), 0u) << *err;

  cfg = TestConfig();
  cfg->Server.Listen.Host = "::1";
  err = Server::NewServer(cfg)->Open();
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("too many colons"), std::string::npos) << *err;
}

TEST(Server, AutoJoinChannelsExistWithDefaultModes) {
  auto cfg = TestConfig();
  cfg->Channels.AutoJoin = std::vector<std::string>{"#General", "&local"};
  cfg->Channels.DefaultModes = "nt";
  ServerFixture f(cfg);
  auto general = f.registry().GetChannel("#general");
  ASSERT_TRUE(general);
  EXPECT_EQ(general->Name(), "#General");
  EXPECT_TRUE(general->HasMode('n'));
  EXPECT_TRUE(general->HasMode('t'));
  EXPECT_FALSE(general->HasMode('+'));
  EXPECT_EQ(general->GetClientCount(), 0u);
  EXPECT_TRUE(f.registry().GetChannel("&LOCAL"));
  // Names differing only in brackets stay apart.
  EXPECT_NE(f.registry().GetOrCreateChannel("#[a]"), f.registry().GetOrCreateChannel("#{a}"));
  EXPECT_EQ(f.registry().GetOrCreateChannel("#Test"), f.registry().GetOrCreateChannel("#test"));
}

TEST(Server, ReloadValidatesAndLimitsLikeStartUpAndKeepsTheOldOnFailure) {
  TempDir dir;
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  ServerFixture f;
  auto cfg = TestConfig();
  cfg->Server.Name = "Reloaded";
  cfg->Limits.MaxClients = 50000;
  ASSERT_EQ(SaveReloadConfig(*cfg), "");
  EXPECT_EQ(f.server().ReloadConfig(), std::nullopt);
  EXPECT_EQ(f.server().GetConfig()->Server.Name, "Reloaded");
  EXPECT_EQ(f.server().GetConfig()->Limits.MaxClients, 10000);  // the start-up ceiling

  // A file without the limits group: the missing values are filled as at
  // start-up, not left at zero (which would let nobody register).
  dir.Write("config.json", R"({"server": {"name": "Solvane", "network": "Sparse", "listen": {"port": 6667}},
                               "channels": {"founder_mode": "o"}})");
  EXPECT_EQ(f.server().ReloadConfig(), std::nullopt);
  auto sparse = f.server().GetConfig();
  EXPECT_EQ(sparse->Server.Network, "Sparse");
  EXPECT_EQ(sparse->Limits.MaxClients, 1000);
  EXPECT_EQ(sparse->Limits.RegistrationTimeout, 60);
  // Registration works within the filled timeout (the file has no MOTD, so
  // the welcome is the sign).
  auto after = f.Connect();
  after->Send("NICK after");
  after->Send("USER user 0 * :Real Name");
  EXPECT_NE(after->Expect(":Solvane 001 after .*"), "");

  struct Case {
    const char* content;
    const char* errorStart;
  } refused[] = {
      {"{ broken", "failed to load config: failed to parse config file: "},
      {R"({"server": {"name": "Bad", "listen": {"port": 6667}}})", "invalid config: network name cannot be empty"},
      {R"({"server": {"name": "Bad", "network": "net", "listen": {"port": 70000}}})",
       "invalid config: invalid port number: 70000"},
  };
  for (const auto& tc : refused) {
    dir.Write("config.json", tc.content);
    auto err = f.server().ReloadConfig();
    ASSERT_TRUE(err) << tc.content;
    EXPECT_EQ(err->rfind(tc.errorStart, 0), 0u) << *err;
    EXPECT_EQ(f.server().GetConfig(), sparse) << tc.content;  // the one in force stays
  }
  std::filesystem::current_path(cwd);
}

TEST(Server, PingCheckPingsOnlySilentRegisteredClients) {
  auto t = FastTimings();
  t.pingPeriod = 100ms;
  t.pingSilence = 150ms;
  ServerFixture f(TestConfig(), t);
  auto quiet = f.Registered("quiet");
  auto unregistered = f.Connect();
  unregistered->Send("NICK pending");
  ASSERT_TRUE(quiet);
  // By quiet's second PING, the pass before it has run its course, and in
  // that pass the unregistered client had been silent long enough too.
  EXPECT_FALSE(quiet->Expect("PING :Solvane", 1500ms).empty());
  EXPECT_FALSE(quiet->Expect("PING :Solvane", 1500ms).empty());
  EXPECT_TRUE(unregistered->Quiet());
}

TEST(Server, HealthCheckDisconnectsMarkedClientsOnly) {
  auto t = FastTimings();
  t.healthPeriod = 100ms;
  t.maxInactiveRegistered = 1ms;                // inactive: counted, not marked
  t.registrationHealthLimit = Slow(300ms);      // unregistered this long: marked
  ServerFixture f(TestConfig(), t);
  auto idle = f.Registered("idle");
  ASSERT_TRUE(idle);
  auto unregistered = f.Connect();
  ASSERT_TRUE(f.WaitForClients(2));
  // A pass marks the connection that never registered and disconnects it;
  // the same pass finds idle inactive and only counts it.
  EXPECT_EQ(unregistered->Expect("ERROR :.*", 5000ms), "ERROR :Connection health check failed");
  EXPECT_TRUE(unregistered->WaitClosed());
  EXPECT_TRUE(f.WaitForClients(1));
  auto client = f.registry().GetClient("idle");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->HealthCheck().second.rfind("inactive for ", 0), 0u);
  EXPECT_EQ(f.server().GetServerStats()["unhealthy_clients"], 1);
  EXPECT_TRUE(idle->Quiet());
  EXPECT_TRUE(client->IsConnected());
}

TEST(Server, ShutdownNotifiesDisconnectsAndClosesListener) {
  ServerFixture f;
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 25; ++i) {
    auto c = f.Registered("u" + std::to_string(i));
    ASSERT_TRUE(c);
    clients.push_back(std::move(c));
  }
  auto start = std::chrono::steady_clock::now();
  f.server().Shutdown();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, f.server().GetTimings().shutdownGrace);
  for (auto& c : clients) {
    EXPECT_EQ(c->ReadLine().value_or(""), "ERROR :Server shutting down");
    EXPECT_EQ(c->ReadLine().value_or(""), "ERROR :Server shutdown");
    EXPECT_TRUE(c->WaitClosed());
  }
  TestClient late(f.port());
  EXPECT_FALSE(late.Connected());
  // A second shutdown runs through without failing.
  f.server().Shutdown();
  EXPECT_TRUE(f.server().IsShuttingDown());
}

TEST(Server, CountersAreReal) {
  ServerFixture f;
  auto a = f.Registered("a1");
  ASSERT_TRUE(a);
  a->Send("PING :x");
  ASSERT_FALSE(a->Expect(".*PONG.*").empty());
  EXPECT_EQ(f.server().Health().TotalClients(), 1);
  EXPECT_EQ(f.server().Health().TotalMessages(), 3);
  bool sawPing = false;
  for (const auto& s : f.server().GetCommandStats())
    if (s.command == "PING") sawPing = s.count == 1 && s.bytes == 7;
  EXPECT_TRUE(sawPing);
}

TEST(Server, StopReleasesChannelsOfConnectedClients) {
  ServerFixture f;
  auto a = f.Registered("a1");
  ASSERT_TRUE(a);
  std::weak_ptr<Channel> channel;
  {
    auto ch = f.registry().GetOrCreateChannel("#kept");
    ch->AddClient(f.registry().GetClient("a1"), "o");
    channel = ch;
  }
  // The client is still connected: its session never cleans up.
  f.server().Stop();
  EXPECT_TRUE(channel.expired());
}

TEST(Server, DuplicateClientIdsNeverReplaceALiveEntry) {
  auto cfg = TestConfig();
  cfg->Limits.MaxClients = 5000;
  ServerFixture f(cfg);
  // Many connections from one address within a second draw colliding IDs
  // (host, second, a number below 10000); every one must stay registered.
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 1500; ++i) clients.push_back(f.Connect());
  // Generous waits: they end as soon as the count is reached.
  ASSERT_TRUE(f.WaitForClients(1500, std::chrono::seconds(30)));
  for (auto& c : clients) c->Close();
  EXPECT_TRUE(f.WaitForClients(0, std::chrono::seconds(30)));
}
