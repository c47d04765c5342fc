// Commands whose handlers have not landed yet answer as unknown commands.
// Each group moves out of this file when its handlers are written.
#include "client.h"
#include "numerics.h"
#include "util/unicode.h"

namespace solvane {
namespace {

void unknown(Client& c, std::string_view command) {
  c.SendNumeric(ERR_UNKNOWNCOMMAND, ToUpper(command) + " :Unknown command");
}

}  // namespace

// ---- capabilities and SASL (commands/cap.cpp, commands/sasl.cpp) ----
void Client::handleCap(const Words& w) { unknown(*this, w[0]); }
void Client::handleAuthenticate(const Words& w) { unknown(*this, w[0]); }
// ---- end ----

// ---- messaging (commands/messaging.cpp) ----
void Client::handlePrivmsg(const Words& w) { unknown(*this, w[0]); }
void Client::handleNotice(const Words& w) { unknown(*this, w[0]); }
void Client::handleTagmsg(const Words& w, const Tags*) { unknown(*this, w[0]); }
void Client::handleAway(const Words& w) { unknown(*this, w[0]); }
void Client::handleSetname(const Words& w) { unknown(*this, w[0]); }
// ---- end ----

// ---- silence and monitor lists (commands/lists.cpp) ----
void Client::handleSilence(const Words& w) { unknown(*this, w[0]); }
void Client::handleMonitor(const Words& w) { unknown(*this, w[0]); }
// ---- end ----

// ---- link commands (commands/link_commands.cpp) ----
void Client::handleConnect(const Words& w) { unknown(*this, w[0]); }
void Client::handleSquit(const Words& w) { unknown(*this, w[0]); }
void Client::handleLinks() { unknown(*this, "Links"); }
// ---- end ----

}  // namespace solvane
