/*
 * Runs a server inside the test process and hands out clients connected to it. The configuration
 * and timing helpers supply the constructor's defaults, and the constructor throws when the server
 * cannot open. On destruction the order matters: wait for an empty registry, look for leftover
 * channel members, and only then stop the server and check that nothing else owns it.
 */
#include "server_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "channel.h"
#include "client.h"
#include "slowdown.h"

namespace solvane::testing {

std::shared_ptr<Config> TestConfig() {
  auto cfg = DefaultConfig();
  cfg->Server.Listen.Host = "127.0.0.1";
  cfg->Server.Listen.Port = 0;
  return cfg;
}

std::string SaveReloadConfig(Config config) {
  // The configuration is passed by value, so the caller's copy keeps its zero ports.
  if (config.Server.Listen.Port == 0) config.Server.Listen.Port = 6667;
  if (config.Server.Listen.SSLPort == 0) config.Server.Listen.SSLPort = 6697;
  return SaveConfig(config, "config.json");
}

Timings FastTimings() {
  using namespace std::chrono_literals;
  Timings t;
  t.configSecond = 10ms;
  t.readTimeoutUnregistered = 3s;
  t.readTimeoutRegistered = 5s;
  t.writeTimeout = 1s;
  t.closeDeadline = 500ms;
  t.floodMinWindow = 100ms;
  t.operRetryDelay = 10ms;
  t.floodUnregisteredGap = 600ms;
  // An hour is far longer than a test should run, so these three periods stay out of its way and
  // need no scaling below.
  t.pingPeriod = 1h;
  t.healthPeriod = 1h;
  t.monitorPeriod = 1h;
  t.linkReadTimeout = 10s;
  t.linkDialTimeout = 2s;
  t.linkRetryPause = 100ms;
  t.linkCheckPeriod = 100ms;
  t.linkStartDelay = 20ms;
  t.shutdownBatchPause = 20ms;
  t.shutdownNoticePause = 50ms;
  t.shutdownGrace = 300ms;
  // Each shortened value is stretched by the build's factor: the 1s write timeout becomes 3s under
  // the address sanitizer and 6s under the thread sanitizer. A new shortened field has to be added
  // to this list too.
  for (auto* d : {&t.configSecond, &t.readTimeoutUnregistered, &t.readTimeoutRegistered, &t.writeTimeout,
                  &t.closeDeadline, &t.floodMinWindow, &t.floodUnregisteredGap, &t.linkReadTimeout,
                  &t.linkDialTimeout, &t.linkRetryPause, &t.linkCheckPeriod, &t.linkStartDelay, &t.shutdownBatchPause,
                  &t.shutdownNoticePause, &t.shutdownGrace, &t.operRetryDelay})
    *d = Slow(*d);
  return t;
}

ServerFixture::ServerFixture(std::shared_ptr<Config> config, Timings timings)
    : server_(Server::NewServer(std::move(config), timings, 3)) {
  if (auto err = server_->Open()) throw std::runtime_error(*err);
}

ServerFixture::~ServerFixture() {
  // The test's clients are closed by now (they are declared after the
  // fixture), and every session must clean up on its own. Stop breaks what
  // sessions that never ended leave behind, which would hide a cleanup that
  // left a client registered or a member in a channel; those fail here, and
  // what else leaks is left for LeakSanitizer to see.
  if (!WaitForClients(0)) {
    std::string left;
    for (const auto& [id, c] : server_->GetRegistry().GetClients()) left += " " + c->Nick() + "[" + id + "]";
    ADD_FAILURE() << "clients still registered after the test:" << left;
  }
  for (const auto& [key, channel] : server_->GetRegistry().GetChannels()) {
    auto members = channel->GetClients();
    if (members->empty()) continue;
    std::string names;
    for (const auto& m : *members) names += " " + m->Nick();
    ADD_FAILURE() << channel->Name() << " still has members after every client left:" << names;
  }
  server_->Stop();
  // The weak pointer watches the server without owning it; a copy from shared() that is still held
  // makes the check below fail.
  std::weak_ptr<Server> server = server_;
  server_.reset();
  EXPECT_TRUE(server.expired()) << "the server outlived its fixture";
}

std::unique_ptr<TestClient> ServerFixture::Registered(const std::string& nick) {
  auto c = Connect();
  if (!c->Register(nick)) return nullptr;
  return c;
}

std::unique_ptr<TestClient> ServerFixture::Registered(const std::string& nick, const std::string& caps) {
  auto c = Connect();
  c->Send("CAP REQ :" + caps);
  // The reply must repeat the list exactly, so a refusal or a different order gives null. CAP END
  // then closes the negotiation, which would otherwise hold registration back.
  if (c->ReadLine().value_or("") != ":Solvane CAP * ACK :" + caps) return nullptr;
  c->Send("CAP END");
  if (!c->Register(nick)) return nullptr;
  return c;
}

bool ServerFixture::WaitForClients(size_t n, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + Slow(timeout);
  while (std::chrono::steady_clock::now() < deadline) {
    if (server_->GetRegistry().ClientCount() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A last look catches a count reached during the final sleep.
  return server_->GetRegistry().ClientCount() == n;
}

}  // namespace solvane::testing
