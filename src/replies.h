#pragma once
// The error replies many commands share, each built in one place.
#include <string>
#include <string_view>
#include <vector>

#include "net/line.h"

namespace solvane {

class Client;

// ":<source> <code> <nick> <message>" with CR LF, built in one allocation;
// the code has at least three digits.
SharedLine NumericLine(std::string_view source, int code, std::string_view nick, std::string_view message);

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

// A list reply "<params> :<item> <item> ..." (params may be empty): the
// items go on as many lines as keep each line within 512 bytes, CR LF
// included; no items give one line with an empty list.
void SendNumericList(Client& c, int code, std::string_view params, const std::vector<std::string>& items,
                     char separator = ' ');

}  // namespace solvane
