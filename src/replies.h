#pragma once
// The error replies many commands share, each built in one place.
#include <string_view>

namespace solvane {

class Client;

// 401 "<nick> :No such nick/channel".
void SendNoSuchNick(Client& c, std::string_view nick);
// 403 "<channel> :No such channel".
void SendNoSuchChannel(Client& c, std::string_view channel);
// 441 "<nick> <channel> :They aren't on that channel".
void SendUserNotInChannel(Client& c, std::string_view nick, std::string_view channel);
// 442 "<channel> :You're not on that channel".
void SendNotOnChannel(Client& c, std::string_view channel);
// 451 ":You have not registered".
void SendNotRegistered(Client& c);
// 461 "<COMMAND> :Not enough parameters".
void SendNeedMoreParams(Client& c, std::string_view command);
// 481 ":Permission Denied- You're not an IRC operator".
void SendNoPrivileges(Client& c);
// 482 "<channel> :You're not channel operator".
void SendChanOpPrivsNeeded(Client& c, std::string_view channel);

}  // namespace solvane
