// CONNECT, SQUIT, LINKS: the operator's hold on server links, and the list
// of connected ones for everyone.
#include <charconv>

#include "client.h"
#include "commands/oper_helpers.h"
#include "link/link_manager.h"
#include "link/linked_server.h"
#include "numerics.h"
#include "server.h"

namespace solvane {
namespace {

// A decimal integer at the start of s, after an optional sign; what follows
// the digits is ignored. None without digits or beyond 64 bits.
std::optional<int64_t> leadingInteger(std::string_view s) {
  size_t i = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  size_t digits = i;
  while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
  if (digits == i) return std::nullopt;
  int64_t value = 0;
  if (std::from_chars(s.data() + i, s.data() + digits, value).ec != std::errc()) return std::nullopt;
  return s[0] == '-' ? -value : value;
}

}  // namespace

// CONNECT <server> <port> [<host>]
// (The dispatcher answers a non-operator and a line without a port.)
void Client::handleConnect(const Words& w) {
  std::string host = w.size() > 3 ? std::string(w[3]) : std::string("localhost");
  auto port = leadingInteger(w[2]);
  if (!port || *port < 0 || *port > 65535) {
    SendNumeric(ERR_NEEDMOREPARAMS, "CONNECT :Invalid port number");
    return;
  }
  std::string name(w[1]);
  LinkManager& links = server_->Links();
  // Registered counts, connected or not: its dialling task is at work.
  if (links.GetLinkedServer(name)) {
    sendOwnNotice(*this, Sprintf("Server %s is already connected", name));
    return;
  }
  auto cfg = GetConfig();
  const LinkEntry* configured = nullptr;
  for (const auto& entry : Items(cfg->Linking.Links)) {
    if (entry.Name == name) {
      configured = &entry;
      break;
    }
  }
  if (!configured) {
    sendOwnNotice(*this, Sprintf("No link configuration found for %s", name));
    return;
  }
  LinkEntry dial = *configured;
  // Only the exact lower-case word stands for the configured host.
  if (host != "localhost") dial.Host = host;
  if (*port != 0) dial.Port = *port;
  if (!links.ConnectToServerIfAbsent(dial)) {
    sendOwnNotice(*this, Sprintf("Server %s is already connected", name));
    return;
  }
  sendOwnNotice(*this, Sprintf("Attempting to connect to %s at %s:%d", name, dial.Host, dial.Port));
  GetRegistry().sendSnomask('s', Sprintf("%s initiated connection to %s (%s:%d)", Nick(), name, dial.Host, dial.Port));
}

// SQUIT <server> [:<reason>]
// (The dispatcher answers a non-operator and a line without a name.)
void Client::handleSquit(const Words& w) {
  std::string reason = JoinWords(w, 2);
  if (reason.empty()) reason = "Operator requested disconnection";
  std::string name(w[1]);
  LinkManager& links = server_->Links();
  auto link = links.GetLinkedServer(name);
  if (!link) {
    sendOwnNotice(*this, Sprintf("Server %s is not connected", name));
    return;
  }
  sendOwnNotice(*this, Sprintf("Disconnecting from %s: %s", name, reason));
  GetRegistry().sendSnomask('s', Sprintf("%s disconnected %s: %s", Nick(), name, reason));
  // A link that is down takes no line; the registration goes all the same.
  link->SendMessage(Sprintf("SQUIT %s :%s", GetConfig()->Server.Name, reason));
  links.RemoveLinkedServer(name);
}

// LINKS
// (Registered users only: the dispatcher answers the others.)
void Client::handleLinks() {
  auto cfg = GetConfig();
  const std::string& self = cfg->Server.Name;
  SendNumericf(RPL_LINKS, "%s %s :0 %s", self, self, cfg->Server.Description);
  for (const auto& [name, link] : server_->Links().GetLinkedServers())
    if (link->IsConnected()) SendNumericf(RPL_LINKS, "%s %s :1 %s", name, self, link->Description());
  SendNumeric(RPL_ENDOFLINKS, "* :End of /LINKS list");  // "*": the mask, as for a LINKS without one
}

}  // namespace solvane
