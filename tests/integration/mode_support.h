#pragma once
// Shared by the MODE tests: a server with one channel whose members are
// placed server-side, and an exchange that returns exactly the lines a
// command produced.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "channel.h"
#include "client.h"
#include "server_fixture.h"

namespace solvane::testing {

// Sends the line and returns every line that arrived before the barrier
// after it: the replies to the line (and anything queued for this client
// before). An empty line sends only the barrier, collecting what others
// caused.
inline std::vector<std::string> Exchange(TestClient& c, const std::string& line) {
  if (!line.empty()) c.Send(line);
  return c.Barrier();
}

// What others sent to this client meanwhile.
inline std::vector<std::string> Drain(TestClient& c) { return Exchange(c, ""); }

using Lines = std::vector<std::string>;

// No default modes and no auto-join channel, so a fresh channel shows "+".
inline std::shared_ptr<Config> RoomConfig() {
  auto cfg = TestConfig();
  cfg->Channels.DefaultModes = "+";
  cfg->Channels.AutoJoin = std::nullopt;
  // Each exchange is two lines; leave room for long tables.
  cfg->Limits.FloodLines = 100;
  return cfg;
}

struct Room {
  ServerFixture f;
  std::shared_ptr<Channel> ch;

  explicit Room(std::shared_ptr<Config> cfg = RoomConfig()) : f(std::move(cfg)), ch(f.registry().GetOrCreateChannel("#c")) {}

  std::shared_ptr<Client> Get(const std::string& nick) { return f.registry().GetClient(nick); }

  // Registers the nick; nullptr when registration did not finish.
  std::unique_ptr<TestClient> User(const std::string& nick) { return f.Registered(nick); }

  // Registers the nick and puts it into #c holding exactly the ranks given.
  std::unique_ptr<TestClient> Member(const std::string& nick, std::initializer_list<Rank> ranks = {}) {
    auto c = f.Registered(nick);
    if (!c) return nullptr;
    auto client = Get(nick);
    ch->AddClient(client, "o");
    for (const auto& r : kRanks) ch->SetRank(client, r.rank, false);
    for (Rank r : ranks) ch->SetRank(client, r, true);
    return c;
  }

  // An IRC operator holding the notice letters given.
  void MakeOper(const std::string& nick, const std::string& snomasks = "") {
    auto client = Get(nick);
    client->SetOper(true);
    for (char l : snomasks) client->SetSnomask(l, true);
  }
};

}  // namespace solvane::testing
