/*
 * Looks up channels and users in the client's registry and formats short replies to that client.
 * The finders send the error reply themselves, so a caller that gets null only has to return.
 */
#include "commands/oper_helpers.h"

#include "numerics.h"
#include "replies.h"
#include "server.h"

namespace solvane {

std::shared_ptr<Channel> findChannelOrReply(Client& c, std::string_view name) {
  auto channel = c.GetRegistry().GetChannel(name);
  if (!channel) SendNoSuchChannel(c, name);
  return channel;
}

std::shared_ptr<Client> findUserOrReply(Client& c, std::string_view nick) {
  auto target = c.GetRegistry().GetClient(nick);
  if (!target) SendNoSuchNick(c, nick);
  return target;
}

void sendSnomaskReply(Client& c) {
  std::string letters = c.GetSnomasks();
  // Without the "+", an empty mask would leave the parameter before the colon blank.
  c.SendNumericf(RPL_SNOMASK, "%s :Server notice mask", letters.empty() ? std::string("+") : letters);
}

void sendOwnNotice(Client& c, std::string_view text) {
  auto cfg = c.GetConfig();
  c.SendMessage(Sprintf(":%s NOTICE %s :*** %s", cfg->Server.Name, c.Nick(), text));
}

}  // namespace solvane
