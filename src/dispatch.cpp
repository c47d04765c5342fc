// Routing of one received line to its command handler.
#include <atomic>
#include <cstdint>

#include "capabilities.h"
#include "client.h"
#include "labeled_response.h"
#include "health.h"
#include "log_redaction.h"
#include "message.h"
#include "numerics.h"
#include "replies.h"
#include "server.h"
#include "util/log.h"
#include "util/unicode.h"

namespace solvane {

// Who may use a command. The dispatcher answers a refused sender once:
// 451 before registration, 481 to a non-operator (a connection that has not
// registered is not one).
enum class Gate : uint8_t {
  Anyone,              // also before registration
  Registered,          // 451 before registration
  Operator,            // 481 unless an IRC operator
  RegisteredOperator,  // 451 before registration, then 481
};

// One row of the command table. Exactly one of the three handler pointers must be set:
// HandleMessage tries fields, then none, and otherwise calls withTags without testing it, so a row
// with no handler would call through a null member pointer.
struct Server::CommandEntry {
  const char* name;
  // Parameters after the command word; fewer get 461 after the gate passed.
  uint8_t minParams;
  // Checked by admits before the parameter count, so a refused sender learns nothing about missing
  // parameters.
  Gate gate;
  // The words passed include the command itself at index 0; the first parameter is at index 1.
  void (Client::*fields)(const Words&) = nullptr;
  void (Client::*none)() = nullptr;
  // The tags pointer is null when the line carried no tag text, so these handlers have to test it
  // before use.
  void (Client::*withTags)(const Words&, const Tags*) = nullptr;
};


namespace {

// Worked out while compiling, so the test made for every tagged line is a plain bit check. A
// negative result stops the build at the assertion below.
constexpr int kLabeledResponseBit = CapabilityBit("labeled-response");
static_assert(kLabeledResponseBit >= 0);

using E = Server::CommandEntry;

// Whether the sender passes the entry's gate and parameter count; replies
// to a refused one.
bool admits(const E& entry, Client& c, const Words& words) {
  // The two flags overlap only for RegisteredOperator, which has to pass both checks.
  bool needsRegistration = entry.gate == Gate::Registered || entry.gate == Gate::RegisteredOperator;
  // Registration is tested first: an unregistered sender of STATS gets 451, while the same sender
  // of KILL, whose gate is Operator alone, falls through to 481.
  if (needsRegistration && !c.IsRegistered()) {
    SendNotRegistered(c);
    return false;
  }
  bool needsOper = entry.gate == Gate::Operator || entry.gate == Gate::RegisteredOperator;
  if (needsOper && !c.IsOper()) {
    SendNoPrivileges(c);
    return false;
  }
  // The command word counts in words.size(), hence <= and not <. KICK has minParams 2: "KICK #a"
  // is 2 words and is refused, "KICK #a bob" is 3 and passes. With minParams 0 the test cannot
  // refuse, since HandleMessage has already dropped empty lines.
  if (words.size() <= entry.minParams) {
    SendNeedMoreParams(c, entry.name);
    return false;
  }
  return true;
}

// Every command word a client can send.
E commandTable[] = {
    {"NICK", 1, Gate::Anyone, &Client::handleNick, nullptr, nullptr},
    {"USER", 4, Gate::Anyone, &Client::handleUser, nullptr, nullptr},
    {"PING", 0, Gate::Anyone, &Client::handlePing, nullptr, nullptr},
    {"PONG", 0, Gate::Anyone, &Client::handlePong, nullptr, nullptr},
    {"QUIT", 0, Gate::Anyone, &Client::handleQuit, nullptr, nullptr},
    {"CAP", 0, Gate::Anyone, &Client::handleCap, nullptr, nullptr},
    {"AUTHENTICATE", 1, Gate::Anyone, &Client::handleAuthenticate, nullptr, nullptr},
    {"JOIN", 1, Gate::Registered, &Client::handleJoin, nullptr, nullptr},
    {"PART", 1, Gate::Registered, &Client::handlePart, nullptr, nullptr},
    {"TOPIC", 1, Gate::Anyone, &Client::handleTopic, nullptr, nullptr},
    {"NAMES", 0, Gate::Registered, &Client::handleNames, nullptr, nullptr},
    {"LIST", 0, Gate::Anyone, nullptr, &Client::handleList, nullptr},
    {"INVITE", 2, Gate::Anyone, &Client::handleInvite, nullptr, nullptr},
    {"KICK", 2, Gate::Anyone, &Client::handleKick, nullptr, nullptr},
    {"KNOCK", 1, Gate::Anyone, &Client::handleKnock, nullptr, nullptr},
    {"PRIVMSG", 0, Gate::Registered, nullptr, nullptr, &Client::handlePrivmsg},
    {"NOTICE", 0, Gate::Anyone, nullptr, nullptr, &Client::handleNotice},
    {"TAGMSG", 1, Gate::Registered, nullptr, nullptr, &Client::handleTagmsg},
    {"AWAY", 0, Gate::Anyone, &Client::handleAway, nullptr, nullptr},
    {"SETNAME", 1, Gate::Anyone, &Client::handleSetname, nullptr, nullptr},
    {"MODE", 1, Gate::Anyone, &Client::handleMode, nullptr, nullptr},
    {"WHO", 1, Gate::Registered, &Client::handleWho, nullptr, nullptr},
    {"WHOWAS", 0, Gate::Anyone, &Client::handleWhowas, nullptr, nullptr},
    {"USERHOST", 1, Gate::Registered, &Client::handleUserhost, nullptr, nullptr},
    {"ISON", 1, Gate::Registered, &Client::handleIson, nullptr, nullptr},
    {"TIME", 0, Gate::Registered, nullptr, &Client::handleTime, nullptr},
    {"VERSION", 0, Gate::Registered, nullptr, &Client::handleVersion, nullptr},
    {"ADMIN", 0, Gate::Registered, nullptr, &Client::handleAdmin, nullptr},
    {"INFO", 0, Gate::Registered, nullptr, &Client::handleInfo, nullptr},
    {"LUSERS", 0, Gate::Registered, nullptr, &Client::handleLusers, nullptr},
    {"MOTD", 0, Gate::Anyone, nullptr, &Client::handleMotd, nullptr},
    {"RULES", 0, Gate::Anyone, nullptr, &Client::handleRules, nullptr},
    {"MAP", 0, Gate::Anyone, nullptr, &Client::handleMap, nullptr},
    {"WHOIS", 1, Gate::Registered, &Client::handleWhois, nullptr, nullptr},
    {"SILENCE", 0, Gate::Registered, &Client::handleSilence, nullptr, nullptr},
    {"MONITOR", 1, Gate::Registered, &Client::handleMonitor, nullptr, nullptr},
    {"OPER", 2, Gate::Registered, &Client::handleOper, nullptr, nullptr},
    {"KILL", 1, Gate::Operator, &Client::handleKill, nullptr, nullptr},
    {"SNOMASK", 0, Gate::Operator, &Client::handleSnomask, nullptr, nullptr},
    {"GLOBALNOTICE", 1, Gate::Operator, &Client::handleGlobalNotice, nullptr, nullptr},
    {"WALLOPS", 1, Gate::Operator, &Client::handleWallops, nullptr, nullptr},
    {"OPERWALL", 1, Gate::Operator, &Client::handleOperWall, nullptr, nullptr},
    {"REHASH", 0, Gate::Operator, nullptr, &Client::handleRehash, nullptr},
    {"TRACE", 0, Gate::Operator, &Client::handleTrace, nullptr, nullptr},
    {"STATS", 0, Gate::RegisteredOperator, &Client::handleStats, nullptr, nullptr},
    {"DIE", 0, Gate::Operator, nullptr, &Client::handleDie, nullptr},
    {"CHGHOST", 2, Gate::Operator, &Client::handleChghost, nullptr, nullptr},
    {"SVSNICK", 2, Gate::Operator, &Client::handleSvsnick, nullptr, nullptr},
    {"SVSMODE", 2, Gate::Operator, &Client::handleSvsmode, nullptr, nullptr},
    {"SAMODE", 2, Gate::Operator, &Client::handleSamode, nullptr, nullptr},
    {"SANICK", 2, Gate::Operator, &Client::handleSanick, nullptr, nullptr},
    {"SAKICK", 2, Gate::Operator, &Client::handleSakick, nullptr, nullptr},
    {"SAPART", 2, Gate::Operator, &Client::handleSapart, nullptr, nullptr},
    {"SAJOIN", 2, Gate::Operator, &Client::handleSajoin, nullptr, nullptr},
    {"HELPOP", 0, Gate::Registered, &Client::handleHelpop, nullptr, nullptr},
    {"HELP", 0, Gate::Registered, &Client::handleHelpop, nullptr, nullptr},
    {"CONNECT", 2, Gate::Operator, &Client::handleConnect, nullptr, nullptr},
    {"SQUIT", 1, Gate::Operator, &Client::handleSquit, nullptr, nullptr},
    {"LINKS", 0, Gate::Registered, nullptr, &Client::handleLinks, nullptr},
};

// Built on the first call; initialisation of a local static is thread-safe, and the map is only
// read afterwards. Keys view the table's string literals and values point into the fixed array, so
// neither can dangle. Lookup is by the upper-cased command, so table names must be upper case. If
// two rows had one name, emplace would keep the first.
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

// One counter for each table row, in table order, value-initialised. HandleMessage and
// GetCommandStats both index this array by row number, so its length has to come from the same
// table.
std::unique_ptr<Server::CommandCounter[]> Server::newCommandCounters() {
  return std::make_unique<CommandCounter[]>(std::size(commandTable));
}

// Takes one line from parsing through logging, counting and the gate to its handler. The handler
// works on the parsed words; the redacted text is for the log alone.
void Server::HandleMessage(const std::shared_ptr<Client>& client, std::string_view line) {
  ReceivedLine parsed = SplitReceivedLine(line);
  // Returns before the message counter, so a line with nothing but tags shows up in no statistics.
  if (parsed.tagsOnly) {
    if (DebugMode)
      Logf("<<< RECV from %s: %s (tags-only message, ignoring)", client->Host(), RedactCredentials(line));
    return;
  }
  const Words& words = parsed.words;
  if (words.empty()) return;
  // Makes the lookup independent of case: "privmsg" finds the PRIVMSG row.
  std::string command = ToUpper(words[0]);
  std::string_view logged = RedactCredentials(line, words);
  // Debug mode logs the redacted line in full; otherwise the message text is taken out as well.
  if (DebugMode)
    Logf("<<< RECV from %s: %s", client->Host(), logged);
  else
    LogPieces({"Client ", client->Host(), ": ", WithoutMessageText(logged, words, command)});
  // Counted before the lookup, so unknown and refused commands are included here.
  healthMonitor_->IncrementMessages();

  Client& c = *client;
  // Stays empty when the line had no tag section, which is how withTags handlers come to receive
  // null.
  std::optional<Tags> tags;
  if (parsed.tagText) tags = ParseTags(*parsed.tagText);
  // Has to exist before the handler runs, because only lines sent during its lifetime can be held.
  // It stays empty without the capability, without a label tag or with an empty label, and replies
  // then go out directly.
  std::optional<LabeledResponse> labeled;
  if (tags && c.HasCapabilityBit(kLabeledResponseBit))
    if (auto label = tags->find("label"); label != tags->end() && !label->second.empty())
      labeled.emplace(c, label->second);
  // The replies go out labelled once the handler is done, in every case.
  [&] {
    const auto& index = commandIndex();
    auto it = index.find(command);
    E* entry = it == index.end() ? nullptr : it->second;
    if (!entry) {
      // Echoes the upper-cased word, not the spelling the client sent.
      c.SendNumeric(ERR_UNKNOWNCOMMAND, Sprintf("%s :Unknown command", command));
      // Leaves only the lambda, so Finish below still sends this reply with its label.
      return;
    }
    // The row number is the entry's distance from the start of the table: PING is the third row,
    // so its counter is index 2. HELP and HELPOP share a handler but are separate rows and are
    // counted apart.
    CommandCounter& counter = commandCounters_[static_cast<size_t>(entry - commandTable)];
    // Done ahead of admits, so refused attempts appear in the command statistics too. Relaxed
    // order is enough, as no other data is published through these counters.
    counter.count.fetch_add(1, std::memory_order_relaxed);
    // The size of the whole line as passed in, tags included.
    counter.bytes.fetch_add(static_cast<int64_t>(line.size()), std::memory_order_relaxed);
    if (!admits(*entry, c, words)) return;
    if (entry->fields)
      (c.*(entry->fields))(words);
    else if (entry->none)
      (c.*(entry->none))();
    else
      (c.*(entry->withTags))(words, tags ? &*tags : nullptr);
  }();
  if (labeled) labeled->Finish();
}

// Reports rows in table order and leaves out commands that were never received. Count and bytes
// are loaded separately while other threads may be adding to them, so a pair can be one message
// apart.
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
