// WHO, WHOWAS, USERHOST, ISON and the questions about the server itself:
// TIME, VERSION, ADMIN, INFO, LUSERS, MOTD, RULES, MAP.
#include "channel.h"
#include "client.h"
#include "numerics.h"
#include "replies.h"
#include "server.h"
#include "util/timefmt.h"

namespace solvane {
namespace {

// How VERSION and ADMIN describe the software.
constexpr const char* kSoftware = "Solvane - a modern IRC server for real clients";

constexpr const char* kMotdLines[] = {
    "Welcome to Solvane!",
    "",
    "This is a modern IRC server with IRCv3 features.",
    "For help, join #help or contact an operator.",
    "",
    "Enjoy your stay!",
};

constexpr const char* kRulesLines[] = {
    "Server Rules:",
    "",
    "1. Be respectful to other users",
    "2. No spamming or flooding",
    "3. No harassment or abuse",
    "4. Keep channels on-topic",
    "5. Follow operator instructions",
    "",
    "Violations may result in kicks, bans, or K-lines.",
};

// WHO flags: "*" for an IRC operator, G(one) or H(ere), B for a bot, then
// the member's highest channel rank symbol.
std::string whoFlags(const Client& member, const Channel& channel) {
  std::string flags = member.IsOper() ? "*" : "";
  flags += member.Away().empty() ? "H" : "G";
  if (member.HasMode('B')) flags += 'B';
  std::string ranks = channel.RankSymbols(member);
  if (!ranks.empty()) flags += ranks.front();
  return flags;
}

}  // namespace

// WHO <mask>
void Client::handleWho(const Words& w) {
  std::string target(w[1]);
  if (IsChannelName(target)) {
    auto channel = server_->GetChannel(target);
    if (!channel) {
      SendNoSuchChannel(*this, target);
      return;
    }
    // A secret channel's members are listed only to its members and to IRC
    // operators; to anyone else it looks empty.
    bool listed = !channel->HasMode('s') || IsOper() || channel->HasClient(*this);
    if (listed) {
      auto cfg = GetConfig();
      // Held for the whole walk: a JOIN or PART meanwhile replaces the
      // channel's snapshot and would free one that nothing here owns.
      auto members = channel->GetClients();
      for (const auto& m : *members) {
        if (!m->IsVisibleTo(this)) continue;
        SendNumericf(RPL_WHOREPLY, "%s %s %s %s %s %s :0 %s", target, m->User(), m->HostForUser(this),
                     cfg->Server.Name, m->Nick(), whoFlags(*m, *channel), m->Realname());
      }
    }
  }
  SendNumeric(RPL_ENDOFWHO, target + " :End of /WHO list");
}

// WHOWAS <nick>
void Client::handleWhowas(const Words& w) {
  // No nickname history is kept, so every answer is the end line.
  if (w.size() < 2) {
    SendNumeric(ERR_NONICKNAMEGIVEN, ":No nickname given");
    return;
  }
  SendNumeric(RPL_ENDOFWHOWAS, std::string(w[1]) + " :End of WHOWAS");
}

// USERHOST <nick>{ <nick>}
void Client::handleUserhost(const Words& w) {
  std::vector<std::string> entries;
  Words nicks = ListWords(w, 1);
  for (size_t i = 0; i < nicks.size() && i < 5; ++i) {
    auto c = server_->GetClient(nicks[i]);
    if (!c) continue;
    entries.push_back(c->Nick() + "=" + (c->IsOper() ? "*" : "") + (c->Away().empty() ? "+" : "-") +
                      c->User() + "@" + c->HostForUser(this));
  }
  if (entries.empty()) return;
  SendNumeric(RPL_USERHOST, ":" + JoinSpaced(entries));
}

// ISON <nick>{ <nick>}
void Client::handleIson(const Words& w) {
  std::vector<std::string> online;
  for (std::string_view nick : ListWords(w, 1))
    if (server_->GetClient(nick)) online.emplace_back(nick);
  SendNumeric(RPL_ISON, ":" + JoinSpaced(online));
}

// TIME
void Client::handleTime() {
  SendNumericf(RPL_TIME, "%s :%s", GetConfig()->Server.Name, LocalDateTime(Clock::now()));
}

// VERSION
void Client::handleVersion() {
  auto cfg = GetConfig();
  SendNumericf(RPL_VERSION, "%s %s :%s", Sprintf("Solvane-%s", cfg->Server.Version), cfg->Server.Name,
               kSoftware);
}

// ADMIN
void Client::handleAdmin() {
  auto cfg = GetConfig();
  SendNumericf(RPL_ADMINME, "%s :Administrative info", cfg->Server.Name);
  SendNumeric(RPL_ADMINLOC1, ":Solvane Server");
  SendNumeric(RPL_ADMINLOC2, std::string(":") + kSoftware);
  SendNumericf(RPL_ADMINEMAIL, ":%s", cfg->Server.AdminInfo);
}

// INFO
void Client::handleInfo() {
  auto cfg = GetConfig();
  const std::string lines[] = {
      "Solvane - Modern IRC Server",
      "",
      "Version: " + cfg->Server.Version,
      "Network: " + cfg->Server.Network,
      "Description: " + cfg->Server.Description,
      "",
      "Features:",
      "- Full RFC 2812 compliance",
      "- Advanced operator system with hierarchical classes",
      "- Comprehensive channel management",
      "- God Mode and Stealth Mode",
      "- Revolutionary WHOIS system",
      "- Server linking support",
      "- Real-time health monitoring",
      "",
      "Solvane is written and maintained by the Solvane developers.",
      "https://solvane.invalid/",
  };
  for (const auto& line : lines) SendNumeric(RPL_INFO, ":" + line);
  SendNumeric(RPL_ENDOFINFO, ":End of /INFO list");
}

// LUSERS
void Client::handleLusers() {
  auto clients = server_->GetClients();
  auto counts = server_->GetCounts();
  int64_t total = static_cast<int64_t>(clients.size());
  int64_t invisible = 0;
  for (const auto& [id, c] : clients)
    if (c->HasMode('i')) ++invisible;
  SendNumericf(RPL_LUSERCLIENT, ":There are %d users and %d invisible on 1 servers", total - invisible,
               invisible);
  if (counts.opers > 0) SendNumericf(RPL_LUSEROP, "%d :operator(s) online", counts.opers);
  if (counts.channels > 0) SendNumericf(RPL_LUSERCHANNELS, "%d :channels formed", counts.channels);
  SendNumericf(RPL_LUSERME, ":I have %d clients and 1 servers", total);
}

// MOTD
void Client::handleMotd() {
  SendNumericf(RPL_MOTDSTART, ":- %s Message of the day - ", GetConfig()->Server.Name);
  for (const char* line : kMotdLines) SendNumericf(RPL_MOTD, ":- %s", line);
  SendNumeric(RPL_ENDOFMOTD, ":End of MOTD command");
}

// RULES
void Client::handleRules() {
  SendNumericf(RPL_RULESTART, ":- %s server rules:", GetConfig()->Server.Name);
  for (const char* line : kRulesLines) SendNumericf(RPL_RULES, ":- %s", line);
  SendNumeric(RPL_ENDOFRULES, ":End of RULES command");
}

// MAP
void Client::handleMap() {
  SendNumericf(RPL_MAP, ":%s (Users: %d)", GetConfig()->Server.Name, server_->ClientCount());
  SendNumeric(RPL_MAPEND, ":End of MAP");
}

}  // namespace solvane
