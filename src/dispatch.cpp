// Routing of one received line to its command handler.
#include <atomic>

#include "client.h"
#include "health.h"
#include "message.h"
#include "numerics.h"
#include "server.h"
#include "util/log.h"
#include "util/unicode.h"

namespace solvane {

struct Server::CommandEntry {
  const char* name;
  void (Client::*fields)(const Words&) = nullptr;
  void (Client::*none)() = nullptr;
  void (Client::*withTags)(const Words&, const Tags*) = nullptr;
  std::atomic<int64_t> count{0};
  std::atomic<int64_t> bytes{0};
};

namespace {

using E = Server::CommandEntry;

// Every command word a client can send. A word without a handler yet is
// answered as unknown.
E commandTable[] = {
    {"NICK", &Client::handleNick},
    {"USER", &Client::handleUser},
    {"PING", &Client::handlePing},
    {"PONG", &Client::handlePong},
    {"QUIT", &Client::handleQuit},
    {"CAP"},
    {"AUTHENTICATE"},
    {"JOIN"},
    {"PART"},
    {"TOPIC"},
    {"NAMES"},
    {"LIST"},
    {"INVITE"},
    {"KICK"},
    {"KNOCK"},
    {"PRIVMSG"},
    {"NOTICE"},
    {"TAGMSG"},
    {"AWAY"},
    {"SETNAME"},
    {"MODE"},
    {"WHO"},
    {"WHOWAS"},
    {"USERHOST"},
    {"ISON"},
    {"TIME"},
    {"VERSION"},
    {"ADMIN"},
    {"INFO"},
    {"LUSERS"},
    {"MOTD"},
    {"RULES"},
    {"MAP"},
    {"WHOIS"},
    {"SILENCE"},
    {"MONITOR"},
    {"OPER"},
    {"KILL"},
    {"SNOMASK"},
    {"GLOBALNOTICE"},
    {"WALLOPS"},
    {"OPERWALL"},
    {"REHASH"},
    {"TRACE"},
    {"STATS"},
    {"DIE"},
    {"CHGHOST"},
    {"SVSNICK"},
    {"SVSMODE"},
    {"SAMODE"},
    {"SANICK"},
    {"SAKICK"},
    {"SAPART"},
    {"SAJOIN"},
    {"HELPOP"},
    {"CONNECT"},
    {"SQUIT"},
    {"LINKS"},
};

const std::unordered_map<std::string_view, E*>& commandIndex() {
  static const auto index = [] {
    std::unordered_map<std::string_view, E*> m;
    for (auto& e : commandTable) m.emplace(e.name, &e);
    return m;
  }();
  return index;
}

}  // namespace

size_t CommandTableSize() { return std::size(commandTable); }

void Server::HandleMessage(const std::shared_ptr<Client>& client, std::string_view line) {
  std::string_view rest = line;
  std::optional<Tags> tags;
  if (!line.empty() && line.front() == '@') {
    size_t sp = line.find(' ');
    if (sp == std::string_view::npos) {
      if (DebugMode) Logf("<<< RECV from %s: %s (tags-only message, ignoring)", client->Host(), line);
      return;
    }
    rest = TrimSpace(line.substr(sp + 1));
    if (rest.empty() || rest == ":") {
      if (DebugMode) Logf("<<< RECV from %s: %s (tags-only message, ignoring)", client->Host(), line);
      return;
    }
    tags = ParseTags(line.substr(1, sp - 1));
  }
  Words words = SplitFields(rest);
  if (words.empty()) return;
  std::string command = ToUpper(words[0]);
  std::string logged = RedactCredentials(line, command);
  if (DebugMode)
    Logf("<<< RECV from %s: %s", client->Host(), logged);
  else
    Logf("Client %s: %s", client->Host(), logged);
  healthMonitor_->IncrementMessages();

  const auto& index = commandIndex();
  auto it = index.find(command);
  E* entry = it == index.end() ? nullptr : it->second;
  if (!entry || (!entry->fields && !entry->none && !entry->withTags)) {
    client->SendNumeric(ERR_UNKNOWNCOMMAND, Sprintf("%s :Unknown command", command));
    return;
  }
  entry->count.fetch_add(1, std::memory_order_relaxed);
  entry->bytes.fetch_add(static_cast<int64_t>(line.size()), std::memory_order_relaxed);
  Client& c = *client;
  if (entry->fields)
    (c.*(entry->fields))(words);
  else if (entry->none)
    (c.*(entry->none))();
  else
    (c.*(entry->withTags))(words, tags ? &*tags : nullptr);
}

std::vector<CommandStats> Server::GetCommandStats() const {
  std::vector<CommandStats> out;
  for (const auto& e : commandTable) {
    int64_t n = e.count.load(std::memory_order_relaxed);
    if (n > 0) out.push_back({e.name, n, e.bytes.load(std::memory_order_relaxed)});
  }
  return out;
}

}  // namespace solvane
