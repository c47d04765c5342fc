#include "replies.h"

#include "capabilities.h"
#include "client.h"
#include "config.h"
#include "numerics.h"

namespace solvane {

SharedLine NumericLine(std::string_view source, int code, std::string_view nick, std::string_view message) {
  auto line = std::make_shared<std::string>();
  line->reserve(source.size() + nick.size() + message.size() + 16);
  line->push_back(':');
  line->append(source).push_back(' ');
  if (code >= 0 && code < 1000) {
    char digits[3] = {static_cast<char>('0' + code / 100), static_cast<char>('0' + code / 10 % 10),
                      static_cast<char>('0' + code % 10)};
    line->append(digits, 3);
  } else {
    line->append(Sprintf("%03d", code));
  }
  line->push_back(' ');
  line->append(nick).push_back(' ');
  line->append(message).append("\r\n");
  return line;
}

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

void SendNumericList(Client& c, int code, std::string_view params, const std::vector<std::string>& items,
                     char separator) {
  auto cfg = c.GetConfig();
  if (!cfg) return;
  constexpr size_t kMaxLine = 512;
  // The colon opens the trailing parameter, so the spaces between items stay inside it.
  std::string head = params.empty() ? std::string(":") : std::string(params) + " :";
  std::string nick = c.Nick();
  // ":server 123 nick " before the head, CR LF after the list.
  size_t fixed = 1 + cfg->Server.Name.size() + 5 + std::max<size_t>(nick.size(), 1) + 1 + head.size() + 2;
  // With server name irc.test, nick bob and params #c, fixed is 1+8+5+3+1+4+2 = 24, which leaves
  // 488 bytes for items. If the fixed part alone fills the line, the subtraction would wrap to a
  // huge size_t, so the budget drops to 1.
  size_t budget = fixed < kMaxLine ? kMaxLine - fixed : 1;
  for (const auto& run : PackWords(items, budget, separator)) c.SendNumeric(code, head + run);
}

}  // namespace solvane
