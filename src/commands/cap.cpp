// CAP: capability negotiation and the registration hold it places.
#include "capabilities.h"
#include "client.h"
#include "numerics.h"
#include "server.h"
#include "util/unicode.h"

namespace solvane {
namespace {

// Room for the names on one CAP line: 512 bytes less CR LF, the server
// name, the nick and the words around them.
size_t listBudget(std::string_view server, std::string_view nick) {
  constexpr size_t kLine = 510;
  size_t fixed = server.size() + nick.size() + sizeof(": CAP  LS * :") - 1;
  return fixed < kLine ? kLine - fixed : 1;
}

// Sends the names as one or more lines; every line but the last carries a
// "*" before the list, so the client knows more follow.
void sendCapList(Client& c, std::string_view server, std::string_view nick, std::string_view sub,
                 const std::vector<std::string>& names) {
  auto runs = PackWords(names, listBudget(server, nick));
  for (size_t i = 0; i < runs.size(); ++i)
    c.SendMessage(Sprintf(":%s CAP %s %s %s:%s", server, nick, sub, i + 1 < runs.size() ? "* " : "", runs[i]));
}

std::vector<std::string> offered(bool withValues) {
  std::vector<std::string> names;
  for (auto name : kCapabilities) {
    std::string entry(name);
    if (auto value = CapabilityValue(name); withValues && !value.empty()) entry.append("=").append(value);
    names.push_back(std::move(entry));
  }
  return names;
}

}  // namespace

// CAP LS [version] | CAP LIST | CAP REQ :[-]<name>{ [-]<name>} | CAP END
void Client::handleCap(const Words& w) {
  if (w.size() < 2) return;
  std::string sub = ToUpper(w[1]);
  auto cfg = GetConfig();
  const std::string& server = cfg->Server.Name;
  // Before NICK the nick field reads "*": an empty field collapses when
  // clients split the line, and they then misread ACK as the nick.
  std::string nick = Nick();
  if (nick.empty()) nick = "*";
  if (sub == "LS") {
    if (!IsRegistered()) SetCapNegotiation(true);
    // Version 302 and later: values after "=", and cap-notify on without a
    // request (such clients understand NEW and DEL).
    bool v302 = w.size() > 2 && std::atoi(std::string(w[2]).c_str()) >= 302;
    if (v302) SetCapability("cap-notify", true);
    static const std::vector<std::string> plainNames = offered(false), valueNames = offered(true);
    sendCapList(*this, server, nick, "LS", v302 ? valueNames : plainNames);
  } else if (sub == "LIST") {
    std::vector<std::string> enabled;
    for (auto name : kCapabilities)
      if (HasCapability(name)) enabled.emplace_back(name);
    sendCapList(*this, server, nick, "LIST", enabled);
  } else if (sub == "REQ") {
    if (w.size() < 3) return;
    // A request before registration holds it back, as LS does.
    if (!IsRegistered()) SetCapNegotiation(true);
    std::string requested = JoinWords(w, 2);
    // All or nothing: one name that is not offered refuses the whole request.
    auto names = SplitFields(requested);
    bool known = !names.empty();
    for (auto name : names) {
      if (!name.empty() && name[0] == '-') name.remove_prefix(1);
      known = known && CapabilityBit(name) >= 0;
    }
    if (!known) {
      SendMessage(Sprintf(":%s CAP %s NAK :%s", server, nick, requested));
      return;
    }
    for (auto name : names) {
      bool on = name[0] != '-';
      SetCapability(on ? name : name.substr(1), on);
    }
    SendMessage(Sprintf(":%s CAP %s ACK :%s", server, nick, requested));
  } else if (sub == "END") {
    SetCapNegotiation(false);
    checkRegistration();
  } else {
    SendNumeric(ERR_INVALIDCAPCMD, Sprintf("%s :Invalid CAP command", w[1]));
  }
}

}  // namespace solvane
