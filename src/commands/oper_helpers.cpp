#include "commands/oper_helpers.h"

#include "numerics.h"
#include "server.h"

namespace solvane {

bool requireOper(Client& c) {
  if (c.IsOper()) return true;
  c.SendNumeric(ERR_NOPRIVILEGES, ":Permission Denied- You're not an IRC operator");
  return false;
}

bool requireOperAndWords(Client& c, const Words& w, size_t minWords, std::string_view command) {
  if (!requireOper(c)) return false;
  if (w.size() >= minWords) return true;
  c.SendNumericf(ERR_NEEDMOREPARAMS, "%s :Not enough parameters", command);
  return false;
}

std::shared_ptr<Channel> findChannelOrReply(Client& c, std::string_view name) {
  auto channel = c.GetServer().GetChannel(name);
  if (!channel) c.SendNumericf(ERR_NOSUCHCHANNEL, "%s :No such channel", name);
  return channel;
}

std::shared_ptr<Client> findUserOrReply(Client& c, std::string_view nick) {
  auto target = c.GetServer().GetClient(nick);
  if (!target) c.SendNumericf(ERR_NOSUCHNICK, "%s :No such nick/channel", nick);
  return target;
}

void sendSnomaskReply(Client& c) {
  std::string letters = c.GetSnomasks();
  c.SendNumericf(RPL_SNOMASK, "%s :Server notice mask", letters.empty() ? std::string("+") : letters);
}

void sendOwnNotice(Client& c, std::string_view text) {
  auto cfg = c.GetConfig();
  c.SendMessage(Sprintf(":%s NOTICE %s :*** %s", cfg->Server.Name, c.Nick(), text));
}

}  // namespace solvane
