// WHO, WHOWAS, USERHOST, ISON and the questions about the server itself:
// TIME, VERSION, ADMIN, INFO, LUSERS, MOTD, RULES, MAP.
#include <algorithm>
#include <cstdlib>

#include "channel.h"
#include "client.h"
#include "host_mask.h"
#include "numerics.h"
#include "replies.h"
#include "server.h"
#include "util/timefmt.h"
#include "util/wildcard.h"

namespace solvane {
namespace {

// How VERSION and ADMIN describe the software.
constexpr const char* kSoftware = "Solvane - a modern IRC server for real clients";

// Each entry goes out as one RPL_MOTD line. An empty string still sends ":- ", which keeps the
// blank line on the client's screen.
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

// WHO flags: G(one) or H(ere) first (clients read the first character as
// the away state), "*" for an IRC operator, B for a bot, then the member's
// channel rank symbols: every one with multi-prefix, else the highest.
std::string whoFlags(const Client& user, unsigned ranks, bool multiPrefix) {
  std::string flags = user.Away().empty() ? "H" : "G";
  if (user.IsOper()) flags += '*';
  if (user.HasMode('B')) flags += 'B';
  // Taking the front symbol as the highest relies on RankSymbolsOf putting the top rank first.
  // With symbols "@+", an away operator reads "G*@+" under multi-prefix and "G*@" without it.
  std::string symbols = RankSymbolsOf(ranks);
  if (multiPrefix)
    flags += symbols;
  else if (!symbols.empty())
    flags += symbols.front();
  return flags;
}

// Stops at the first common channel. A viewer in no channel shares none even with itself, so
// handleWho exempts the sender before calling this.
bool sharesChannel(const Client& viewer, const Client& other) {
  for (const auto& [key, channel] : viewer.GetChannels())
    if (channel->HasClient(other)) return true;
  return false;
}

// Whether a WHO mask names the user: its nick, user name, host as shown to
// the viewer, real name or server.
bool whoMatches(std::string_view mask, const Client& user, const std::string& shownHost, const Config& cfg) {
  // The host tested is the one the viewer is shown, so a mask cannot confirm a host that is hidden
  // from them. A mask that fits the server name matches every user.
  return matchWildcard(mask, user.Nick()) || matchWildcard(mask, user.User()) || matchWildcard(mask, shownHost) ||
         matchWildcard(mask, user.Realname()) || matchWildcard(mask, cfg.Server.Name);
}

}  // namespace

// WHO <mask> [o]
void Client::handleWho(const Words& w) {
  std::string target(w[1]);
  // One configuration is held for the whole command, so all reply lines carry the same server name
  // even if a reload happens meanwhile.
  auto cfg = GetConfig();
  bool multiPrefix = HasCapability("multi-prefix");
  bool opersOnly = w.size() > 2 && w[2] == "o";
  auto reply = [&](const std::string& channel, const Client& user, const std::string& host, unsigned ranks) {
    SendNumericf(RPL_WHOREPLY, "%s %s %s %s %s %s :0 %s", channel, user.User(), host, cfg->Server.Name, user.Nick(),
                 whoFlags(user, ranks, multiPrefix), user.Realname());
  };
  if (IsChannelName(target)) {
    auto channel = GetRegistry().GetChannel(target);
    if (!channel) {
      SendNoSuchChannel(*this, target);
      return;
    }
    // A secret channel's members are listed only to its members and to IRC
    // operators; to anyone else it looks empty.
    bool listed = !channel->HasMode('s') || IsOper() || channel->HasClient(*this);
    if (listed) {
      // Member lines carry the channel's own spelling of its name, while the closing line repeats
      // the target as typed.
      std::string name = channel->Name();
      for (const auto& m : channel->GetMemberRanks()) {
        // User mode i plays no part in a channel listing; visibility to the sender and the "o"
        // filter decide here.
        if (!m.client->IsVisibleTo(this) || (opersOnly && !m.client->IsOper())) continue;
        reply(name, *m.client, m.client->HostForUser(this), m.ranks);
      }
    }
  } else {
    // A nick, a mask or "*" ("0" is "*"): every registered user it names
    // that the sender may see. Invisible users show only to those sharing
    // a channel with them and to IRC operators.
    std::string_view mask = target == "0" ? std::string_view("*") : std::string_view(target);
    bool oper = IsOper();
    for (const auto& [id, c] : GetRegistry().GetClients()) {
      // The cheap tests come first, so the channel walk and the wildcard matching below run only
      // for users that could still be listed.
      if (!c->IsRegistered() || !c->IsVisibleTo(this) || (opersOnly && !c->IsOper())) continue;
      // The sender is exempt, so someone with mode i and no channels still finds themselves.
      if (c.get() != this && c->HasMode('i') && !oper && !sharesChannel(*this, *c)) continue;
      // Computed once for both the match and the reply, so the host that matched is the host
      // displayed.
      std::string host = c->HostForUser(this);
      if (!whoMatches(mask, *c, host, *cfg)) continue;
      // A mask search has no channel to report, so "*" fills that field and zero ranks leave the
      // flags without rank symbols.
      reply("*", *c, host, 0);
    }
  }
  // Sent on every path except an unknown channel, so an empty result still ends the listing. A
  // target of "0" is echoed as "0", not as the "*" it was searched as.
  SendNumeric(RPL_ENDOFWHO, target + " :End of /WHO list");
}

// WHOWAS <nick>{,<nick>} [<count>]
void Client::handleWhowas(const Words& w) {
  if (w.size() < 2) {
    SendNumeric(ERR_NONICKNAMEGIVEN, ":No nickname given");
    return;
  }
  int64_t count = 0;
  // The word is copied to a string because strtoll needs a terminating null. "5x" gives 5 and
  // "abc" gives 0; "-3" is raised to 0, since the cast to size_t below would turn a negative count
  // into a huge one.
  if (w.size() > 2) count = std::max<int64_t>(0, std::strtoll(std::string(w[2]).c_str(), nullptr, 10));
  auto cfg = GetConfig();
  // With hiding off everyone gets the stored host. With it on, only an IRC operator does, and only
  // if the bypass setting is enabled too.
  bool realHost = !cfg->Privacy.HideHostsFromUsers || (cfg->Privacy.OperBypassHostHide && IsOper());
  for (std::string_view nick : SplitList(w[1], ',')) {
    // Each nick in the list is answered separately and gets its own end line, even when nothing
    // was found for it.
    auto entries = GetRegistry().Whowas().Lookup(nick, static_cast<size_t>(count));
    if (entries.empty()) SendNumericf(ERR_WASNOSUCHNICK, "%s :There was no such nickname", nick);
    for (const auto& e : entries) {
      // The mask is derived from the nick in the history entry, as the user it describes may no
      // longer be connected.
      std::string host = realHost ? e.host : MaskedHost(*cfg, e.nick);
      SendNumericf(RPL_WHOWASUSER, "%s %s %s * :%s", e.nick, e.user, host, e.realname);
      // The date in this line is the time stored in the entry, not the current time.
      SendNumericf(RPL_WHOISSERVER, "%s %s :%s", e.nick, cfg->Server.Name, LocalDateTime(e.when));
    }
    SendNumericf(RPL_ENDOFWHOWAS, "%s :End of WHOWAS", nick);
  }
}

// USERHOST <nick>{ <nick>}
void Client::handleUserhost(const Words& w) {
  std::vector<std::string> entries;
  Words nicks = ListWords(w, 1);
  // The limit of five counts words, not matches: with six nicks of which the first is offline, the
  // sixth is still ignored and at most four entries come back.
  for (size_t i = 0; i < nicks.size() && i < 5; ++i) {
    auto c = GetRegistry().GetClient(nicks[i]);
    if (!c) continue;
    entries.push_back(c->Nick() + "=" + (c->IsOper() ? "*" : "") + (c->Away().empty() ? "+" : "-") +
                      c->User() + "@" + c->HostForUser(this));
  }
  // When none of the nicks is online, nothing is sent at all.
  if (entries.empty()) return;
  SendNumeric(RPL_USERHOST, ":" + JoinSpaced(entries));
}

// ISON <nick>{ <nick>}
void Client::handleIson(const Words& w) {
  std::vector<std::string> online;
  // The nick goes back as the sender typed it, not in the holder's spelling, so a client can match
  // it to its own request.
  for (std::string_view nick : ListWords(w, 1))
    if (GetRegistry().GetClient(nick)) online.emplace_back(nick);
  SendNumericList(*this, RPL_ISON, "", online);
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
  // Built on each call, unlike the fixed MOTD and rules tables, because three of the lines carry
  // configuration values.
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
  auto clients = GetRegistry().GetClients();
  auto counts = GetRegistry().GetCounts();
  // The total and the invisible count come from the same copy of the client list, so their
  // difference cannot go negative. Ten clients with three invisible read as 7 users and 3
  // invisible, then as 10 clients below.
  int64_t total = static_cast<int64_t>(clients.size());
  int64_t invisible = 0;
  for (const auto& [id, c] : clients)
    if (c->HasMode('i')) ++invisible;
  SendNumericf(RPL_LUSERCLIENT, ":There are %d users and %d invisible on 1 servers", total - invisible,
               invisible);
  // The operator and channel lines are left out when their count is zero; the other lines are sent
  // regardless.
  if (counts.opers > 0) SendNumericf(RPL_LUSEROP, "%d :operator(s) online", counts.opers);
  if (counts.channels > 0) SendNumericf(RPL_LUSERCHANNELS, "%d :channels formed", counts.channels);
  SendNumericf(RPL_LUSERME, ":I have %d clients and 1 servers", total);
  // The recorded peak is read after the list was copied and may differ from it. Taking the larger
  // keeps the maximum from falling below the current figure: a total of 12 against a peak of 11
  // reports 12.
  int64_t peak = std::max(total, GetRegistry().PeakClients());
  // Both figures appear twice, first as bare parameters for programs to read and then inside the
  // text for people.
  SendNumericf(RPL_LOCALUSERS, "%d %d :Current local users %d, max %d", total, peak, total, peak);
  SendNumericf(RPL_GLOBALUSERS, "%d %d :Current global users %d, max %d", total, peak, total, peak);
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
  // As in the MOTD, empty entries are sent too, so the heading and the closing sentence stay set
  // apart from the numbered rules.
  for (const char* line : kRulesLines) SendNumericf(RPL_RULES, ":- %s", line);
  SendNumeric(RPL_ENDOFRULES, ":End of RULES command");
}

// MAP
void Client::handleMap() {
  // The map is a single entry, this server with its client count, followed directly by the end
  // line.
  SendNumericf(RPL_MAP, ":%s (Users: %d)", GetConfig()->Server.Name, GetRegistry().ClientCount());
  SendNumeric(RPL_MAPEND, ":End of MAP");
}

}  // namespace solvane
