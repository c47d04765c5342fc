// KILL, SNOMASK, GLOBALNOTICE, WALLOPS, OPERWALL, REHASH, TRACE, STATS, DIE.
#include "client.h"
#include "commands/oper_helpers.h"
#include "health.h"
#include "link/link_manager.h"
#include "link/linked_server.h"
#include "net/fanout.h"
#include "numerics.h"
#include "relay.h"
#include "replies.h"
#include "server.h"
#include "util/unicode.h"

namespace solvane {
namespace {

// The letters SNOMASK accepts.
bool isSnomaskLetter(char c) { return std::string_view("cdfknosx").find(c) != std::string_view::npos; }

// ":%s WALLOPS :%s" from the sender's nick!user@host to every client the
// filter accepts.
template <typename Filter>
void sendWallops(const Client& sender, std::string_view message, Filter accept) {
  Relay line(&sender, Sprintf(":%s WALLOPS :%s", sender.Prefix(), message));
  MemberList recipients;
  for (const auto& [id, c] : sender.GetRegistry().GetClients())
    if (accept(*c)) recipients.push_back(c);
  line.FanOut(recipients, nullptr);  // one batch per event loop and turn
}

}  // namespace

// KILL <nick> [reason]
void Client::handleKill(const Words& w) {
  std::string reason = w.size() > 2 ? JoinWords(w, 2) : std::string("Killed by operator");
  auto target = findUserOrReply(*this, w[1]);
  if (!target) return;
  if (target->IsOper()) {
    SendNumeric(ERR_CANTKILLSERVER, ":You can't kill other operators");
    return;
  }
  std::string nick = Nick();
  // Sends "ERROR :Killed (%s (%s))" and ends the session; its cleanup tells
  // the target's channels with the same text as the QUIT reason.
  target->ForceDisconnect(Sprintf("Killed (%s (%s))", nick, reason));
  auto cfg = GetConfig();
  Relay line(nullptr, Sprintf(":%s WALLOPS :%s killed %s (%s)", cfg->Server.Name, nick, target->Nick(), reason));
  MemberList opers;
  for (const auto& [id, c] : GetRegistry().GetClients())
    if (c.get() != this && c->IsOper()) opers.push_back(c);
  line.FanOut(opers, nullptr);
}

// SNOMASK [changes]
void Client::handleSnomask(const Words& w) {
  if (w.size() < 2) {
    sendSnomaskReply(*this);
    return;
  }
  bool adding = true, accepted = false;
  for (char ch : w[1]) {
    if (ch == '+' || ch == '-') {
      adding = ch == '+';
    } else if (isSnomaskLetter(ch)) {
      SetSnomask(ch, adding);
      accepted = true;
    }
  }
  if (accepted) sendSnomaskReply(*this);
}

// GLOBALNOTICE <message>
void Client::handleGlobalNotice(const Words& w) {
  std::string message = JoinWords(w, 1);
  auto cfg = GetConfig();
  for (const auto& [id, c] : GetRegistry().GetClients()) {
    // Each line names its recipient.
    Relay line(nullptr, Sprintf(":%s NOTICE %s :[GLOBAL] %s", cfg->Server.Name, c->Nick(), message));
    line.SendTo(*c);
  }
  GetRegistry().sendSnomask('s', Sprintf("Global notice from %s: %s", Nick(), message));
}

// WALLOPS <message>
void Client::handleWallops(const Words& w) {
  sendWallops(*this, JoinWords(w, 1), [](const Client& c) { return c.HasMode('w'); });
}

// OPERWALL <message>
void Client::handleOperWall(const Words& w) {
  sendWallops(*this, JoinWords(w, 1), [](const Client& c) { return c.IsOper(); });
}

// REHASH
void Client::handleRehash() {
  std::string nick = Nick();
  if (auto error = server_->ReloadConfig()) {
    sendOwnNotice(*this, Sprintf("REHASH failed: %s", *error));
    GetRegistry().sendSnomask('s', Sprintf("REHASH failed by %s: %s", nick, *error));
    return;
  }
  // The notice comes from the server name now in force.
  sendOwnNotice(*this, "Configuration reloaded successfully");
  GetRegistry().sendSnomask('s', Sprintf("Configuration reloaded by %s", nick));
}

// TRACE
void Client::handleTrace(const Words&) {
  auto cfg = GetConfig();
  // ":%s 200 %s Link %s %s %s"
  SendNumericf(RPL_TRACELINK, "Link %s %s %s", cfg->Server.Version, cfg->Server.Name, "Solvane");
  // ":%s 262 %s %s :End of TRACE with %d clients"
  SendNumericf(RPL_TRACEEND, "%s :End of TRACE with %d clients", cfg->Server.Name, GetRegistry().ClientCount());
}

// STATS [l|m|o|u]
void Client::handleStats(const Words& w) {
  std::string query = w.size() > 1 ? ToLower(w[1]) : std::string("l");
  auto cfg = GetConfig();
  if (query == "l") {
    for (const auto& [name, link] : server_->Links().GetLinkedServers())
      if (link->IsConnected()) SendNumericf(RPL_STATSLINKINFO, "%s 0 0 0 0 0 0", name);
  } else if (query == "m") {
    for (const auto& s : server_->GetCommandStats())
      SendNumericf(RPL_STATSCOMMANDS, "%s %d %d 0", s.command, s.count, s.bytes);
  } else if (query == "o") {
    for (const auto& o : Items(cfg->Opers)) SendNumericf(RPL_STATSOLINE, "O %s * %s", o.Host, o.Name);
  } else if (query == "u") {
    auto up = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                               server_->Health().StartTime())
                  .count();
    int64_t hours = up / 3600;
    SendNumericf(RPL_STATSUPTIME, ":Server Up %d days %d:%02d:%02d", hours / 24, hours % 24, (up / 60) % 60,
                 up % 60);
  } else {
    SendNumericf(ERR_NOSUCHSERVER, "%s :No such server", query);
    return;
  }
  SendNumericf(RPL_ENDOFSTATS, "%s :End of /STATS report", query);
}

// DIE
void Client::handleDie() {
  if (!HasOperPermission("die")) {
    SendNumeric(ERR_NOPRIVILEGES, ":Permission Denied- You need die permission");
    return;
  }
  std::string nick = Nick();
  GetRegistry().sendSnomask('o', Sprintf("%s (%s@%s) issued DIE command", nick, User(), Host()));
  auto cfg = GetConfig();
  Relay notice(nullptr, Sprintf(":%s NOTICE * :*** Server shutting down by %s", cfg->Server.Name, nick));
  GetRegistry().SendToEveryClient(notice);
  server_->StartShutdown();
}

}  // namespace solvane
