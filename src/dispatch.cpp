// Routing of one received line to its command handler.
#include <atomic>

#include "client.h"
#include "health.h"
#include "log_redaction.h"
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
};


namespace {

using E = Server::CommandEntry;

// Every command word a client can send.
E commandTable[] = {
    {"NICK", &Client::handleNick},
    {"USER", &Client::handleUser},
    {"PING", &Client::handlePing},
    {"PONG", &Client::handlePong},
    {"QUIT", &Client::handleQuit},
    {"CAP", &Client::handleCap},
    {"AUTHENTICATE", &Client::handleAuthenticate},
    {"JOIN", &Client::handleJoin},
    {"PART", &Client::handlePart},
    {"TOPIC", &Client::handleTopic},
    {"NAMES", &Client::handleNames},
    {"LIST", nullptr, &Client::handleList},
    {"INVITE", &Client::handleInvite},
    {"KICK", &Client::handleKick},
    {"KNOCK", &Client::handleKnock},
    {"PRIVMSG", &Client::handlePrivmsg},
    {"NOTICE", &Client::handleNotice},
    {"TAGMSG", nullptr, nullptr, &Client::handleTagmsg},
    {"AWAY", &Client::handleAway},
    {"SETNAME", &Client::handleSetname},
    {"MODE", &Client::handleMode},
    {"WHO", &Client::handleWho},
    {"WHOWAS", &Client::handleWhowas},
    {"USERHOST", &Client::handleUserhost},
    {"ISON", &Client::handleIson},
    {"TIME", nullptr, &Client::handleTime},
    {"VERSION", nullptr, &Client::handleVersion},
    {"ADMIN", nullptr, &Client::handleAdmin},
    {"INFO", nullptr, &Client::handleInfo},
    {"LUSERS", nullptr, &Client::handleLusers},
    {"MOTD", nullptr, &Client::handleMotd},
    {"RULES", nullptr, &Client::handleRules},
    {"MAP", nullptr, &Client::handleMap},
    {"WHOIS", &Client::handleWhois},
    {"SILENCE", &Client::handleSilence},
    {"MONITOR", &Client::handleMonitor},
    {"OPER", &Client::handleOper},
    {"KILL", &Client::handleKill},
    {"SNOMASK", &Client::handleSnomask},
    {"GLOBALNOTICE", &Client::handleGlobalNotice},
    {"WALLOPS", &Client::handleWallops},
    {"OPERWALL", &Client::handleOperWall},
    {"REHASH", nullptr, &Client::handleRehash},
    {"TRACE", &Client::handleTrace},
    {"STATS", &Client::handleStats},
    {"DIE", nullptr, &Client::handleDie},
    {"CHGHOST", &Client::handleChghost},
    {"SVSNICK", &Client::handleSvsnick},
    {"SVSMODE", &Client::handleSvsmode},
    {"SAMODE", &Client::handleSamode},
    {"SANICK", &Client::handleSanick},
    {"SAKICK", &Client::handleSakick},
    {"SAPART", &Client::handleSapart},
    {"SAJOIN", &Client::handleSajoin},
    {"HELPOP", &Client::handleHelpop},
    {"CONNECT", &Client::handleConnect},
    {"SQUIT", &Client::handleSquit},
    {"LINKS", nullptr, &Client::handleLinks},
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

std::unique_ptr<Server::CommandCounter[]> Server::newCommandCounters() {
  return std::make_unique<CommandCounter[]>(std::size(commandTable));
}

void Server::HandleMessage(const std::shared_ptr<Client>& client, std::string_view line) {
  ReceivedLine parsed = SplitReceivedLine(line);
  if (parsed.tagsOnly) {
    if (DebugMode)
      Logf("<<< RECV from %s: %s (tags-only message, ignoring)", client->Host(), RedactCredentials(line));
    return;
  }
  const Words& words = parsed.words;
  if (words.empty()) return;
  std::string command = ToUpper(words[0]);
  std::string_view logged = RedactCredentials(line, words);
  if (DebugMode)
    Logf("<<< RECV from %s: %s", client->Host(), logged);
  else
    Logf("Client %s: %s", client->Host(), WithoutMessageText(logged, words, command));
  healthMonitor_->IncrementMessages();

  const auto& index = commandIndex();
  auto it = index.find(command);
  E* entry = it == index.end() ? nullptr : it->second;
  if (!entry) {
    client->SendNumeric(ERR_UNKNOWNCOMMAND, Sprintf("%s :Unknown command", command));
    return;
  }
  CommandCounter& counter = commandCounters_[static_cast<size_t>(entry - commandTable)];
  counter.count.fetch_add(1, std::memory_order_relaxed);
  counter.bytes.fetch_add(static_cast<int64_t>(line.size()), std::memory_order_relaxed);
  Client& c = *client;
  if (entry->fields) {
    (c.*(entry->fields))(words);
  } else if (entry->none) {
    (c.*(entry->none))();
  } else if (parsed.tagText) {
    Tags tags = ParseTags(*parsed.tagText);
    (c.*(entry->withTags))(words, &tags);
  } else {
    (c.*(entry->withTags))(words, nullptr);
  }
}

std::vector<CommandStats> Server::GetCommandStats() const {
  std::vector<CommandStats> out;
  for (size_t i = 0; i < std::size(commandTable); ++i) {
    const CommandCounter& c = commandCounters_[i];
    int64_t n = c.count.load(std::memory_order_relaxed);
    if (n > 0) out.push_back({commandTable[i].name, n, c.bytes.load(std::memory_order_relaxed)});
  }
  return out;
}

}  // namespace solvane
