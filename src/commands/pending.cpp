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

// ---- operator login and commands (commands/oper.cpp, commands/oper_commands.cpp) ----
void Client::handleOper(const Words& w) { unknown(*this, w[0]); }
void Client::handleKill(const Words& w) { unknown(*this, w[0]); }
void Client::handleSnomask(const Words& w) { unknown(*this, w[0]); }
void Client::handleGlobalNotice(const Words& w) { unknown(*this, w[0]); }
void Client::handleWallops(const Words& w) { unknown(*this, w[0]); }
void Client::handleOperWall(const Words& w) { unknown(*this, w[0]); }
void Client::handleRehash() { unknown(*this, "Rehash"); }
void Client::handleTrace(const Words& w) { unknown(*this, w[0]); }
void Client::handleStats(const Words& w) { unknown(*this, w[0]); }
void Client::handleDie() { unknown(*this, "Die"); }
// ---- end ----

// ---- override commands (commands/override.cpp) ----
void Client::handleChghost(const Words& w) { unknown(*this, w[0]); }
void Client::handleSvsnick(const Words& w) { unknown(*this, w[0]); }
void Client::handleSvsmode(const Words& w) { unknown(*this, w[0]); }
void Client::handleSamode(const Words& w) { unknown(*this, w[0]); }
void Client::handleSanick(const Words& w) { unknown(*this, w[0]); }
void Client::handleSakick(const Words& w) { unknown(*this, w[0]); }
void Client::handleSapart(const Words& w) { unknown(*this, w[0]); }
void Client::handleSajoin(const Words& w) { unknown(*this, w[0]); }
// ---- end ----

// ---- help (commands/help.cpp) ----
void Client::handleHelpop(const Words& w) { unknown(*this, w[0]); }
// ---- end ----

// ---- link commands (commands/link_commands.cpp) ----
void Client::handleConnect(const Words& w) { unknown(*this, w[0]); }
void Client::handleSquit(const Words& w) { unknown(*this, w[0]); }
void Client::handleLinks() { unknown(*this, "Links"); }
// ---- end ----

}  // namespace solvane
