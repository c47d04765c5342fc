// CAP: capability negotiation and the registration hold it places.
#include "capabilities.h"
#include "client.h"
#include "server.h"
#include "util/unicode.h"

namespace solvane {
namespace {

std::string offeredNames() { return JoinSpaced(std::vector<std::string>(kCapabilities.begin(), kCapabilities.end())); }

}  // namespace

// CAP LS [version] | CAP LIST | CAP REQ :<name>{ <name>} | CAP END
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
    SetCapNegotiation(true);
    static const std::string offered = offeredNames();
    SendMessage(Sprintf(":%s CAP * LS :%s", server, offered));
  } else if (sub == "LIST") {
    std::vector<std::string> enabled;
    for (auto name : kCapabilities)
      if (HasCapability(name)) enabled.emplace_back(name);
    SendMessage(Sprintf(":%s CAP %s LIST :%s", server, nick, JoinSpaced(enabled)));
  } else if (sub == "REQ") {
    if (w.size() < 3) return;
    std::string requested = JoinWords(w, 2);
    std::vector<std::string> acked;
    // Unknown names, other letter cases and "-" removals are skipped: the
    // set only grows, and no NAK is ever sent.
    for (auto name : SplitFields(requested)) {
      if (CapabilityBit(name) < 0) continue;
      SetCapability(name, true);
      acked.emplace_back(name);
    }
    if (!acked.empty()) SendMessage(Sprintf(":%s CAP %s ACK :%s", server, nick, JoinSpaced(acked)));
  } else if (sub == "END") {
    SetCapNegotiation(false);
    checkRegistration();
  }
}

}  // namespace solvane
