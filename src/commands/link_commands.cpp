// The link commands have no handlers yet: they answer as unknown commands
// until server linking lands.
#include "client.h"
#include "numerics.h"
#include "util/unicode.h"

namespace solvane {
namespace {

void unknown(Client& c, std::string_view command) {
  c.SendNumeric(ERR_UNKNOWNCOMMAND, ToUpper(command) + " :Unknown command");
}

}  // namespace

// ---- link commands (commands/link_commands.cpp) ----
void Client::handleConnect(const Words& w) { unknown(*this, w[0]); }
void Client::handleSquit(const Words& w) { unknown(*this, w[0]); }
void Client::handleLinks() { unknown(*this, "Links"); }
// ---- end ----

}  // namespace solvane
