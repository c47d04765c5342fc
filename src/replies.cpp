#include "replies.h"

#include "client.h"
#include "numerics.h"

namespace solvane {

void SendNoSuchNick(Client& c, std::string_view nick) {
  c.SendNumericf(ERR_NOSUCHNICK, "%s :No such nick/channel", nick);
}

void SendNoSuchChannel(Client& c, std::string_view channel) {
  c.SendNumericf(ERR_NOSUCHCHANNEL, "%s :No such channel", channel);
}

void SendUserNotInChannel(Client& c, std::string_view nick, std::string_view channel) {
  c.SendNumericf(ERR_USERNOTINCHANNEL, "%s %s :They aren't on that channel", nick, channel);
}

void SendNotOnChannel(Client& c, std::string_view channel) {
  c.SendNumericf(ERR_NOTONCHANNEL, "%s :You're not on that channel", channel);
}

void SendNotRegistered(Client& c) { c.SendNumeric(ERR_NOTREGISTERED, ":You have not registered"); }

void SendNeedMoreParams(Client& c, std::string_view command) {
  c.SendNumericf(ERR_NEEDMOREPARAMS, "%s :Not enough parameters", command);
}

void SendNoPrivileges(Client& c) {
  c.SendNumeric(ERR_NOPRIVILEGES, ":Permission Denied- You're not an IRC operator");
}

void SendChanOpPrivsNeeded(Client& c, std::string_view channel) {
  c.SendNumericf(ERR_CHANOPRIVSNEEDED, "%s :You're not channel operator", channel);
}

}  // namespace solvane
