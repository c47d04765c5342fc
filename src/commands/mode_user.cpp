// MODE with a nickname as its target: the sender's own user modes.
#include "client.h"
#include "commands/mode_apply.h"
#include "config.h"
#include "numerics.h"
#include "replies.h"
#include "server.h"

namespace solvane {
namespace {

// God mode and stealth mode: operator letters behind a permission, each
// switch told to the client and to the operators with notice letter o.
struct OperLetter {
  int letter;
  const char* permission;
  const char* noPermission;
  FormatFor<std::string, std::string> enabledNotice, disabledNotice;  // server name, nick
  FormatFor<std::string> enabledSnomask, disabledSnomask;             // nick
};
constexpr OperLetter kOperLetters[] = {
    {'G', "god_mode", ":Permission Denied - You need god_mode permission",
     ":%s NOTICE %s :*** GOD MODE enabled - You have ultimate power!", ":%s NOTICE %s :*** GOD MODE disabled",
     "%s has enabled GOD MODE - Ultimate channel override powers active", "%s has disabled GOD MODE"},
    {'S', "stealth_mode", ":Permission Denied - You need stealth_mode permission",
     ":%s NOTICE %s :*** STEALTH MODE enabled - You are now invisible to users",
     ":%s NOTICE %s :*** STEALTH MODE disabled - You are now visible",
     "%s has enabled STEALTH MODE - Now invisible to regular users", "%s has disabled STEALTH MODE"},
};

void unknownFlag(Client& sender) { sender.SendNumeric(ERR_UMODEUNKNOWNFLAG, ":Unknown MODE flag"); }

// Returns whether the letter was applied.
bool operLetter(Client& sender, Client& target, const OperLetter& l, bool plus, bool override) {
  if (!override) {
    if (!target.IsOper()) {
      SendNoPrivileges(sender);
      return false;
    }
    if (!target.HasOperPermission(l.permission)) {
      sender.SendNumeric(ERR_NOPRIVILEGES, l.noPermission);
      return false;
    }
  }
  if (target.HasMode(l.letter) == plus) return false;
  target.SetMode(l.letter, plus);
  std::string nick = target.Nick();
  target.SendMessage(Sprintf(plus ? l.enabledNotice : l.disabledNotice, target.GetConfig()->Server.Name, nick));
  target.GetRegistry().sendSnomask('o', Sprintf(plus ? l.enabledSnomask : l.disabledSnomask, nick));
  return true;
}

// -o: the operator flag and letter go, and with them the notice mask.
void dropOper(Client& target) {
  target.SetOper(false);
  target.SetMode('o', false);
  target.ClearSnomasks();
  target.GetRegistry().sendSnomask('o', Sprintf("%s is no longer an IRC operator", target.Nick()));
}

}  // namespace

std::string applyUserModes(Client& sender, Client& target, const ParsedModes& modes, bool override) {
  AppliedModes applied;
  // Unknown letters are answered in their place among the changes.
  auto unknown = modes.unknown.begin();
  auto answerUnknownUpTo = [&](size_t position) {
    for (; unknown != modes.unknown.end() && unknown->position <= position; ++unknown) unknownFlag(sender);
  };
  for (size_t i = 0; i < modes.changes.size(); ++i) {
    answerUnknownUpTo(i);
    bool plus = modes.changes[i].plus;
    int c = modes.changes[i].letter;
    switch (c) {
      case 'B':
      case 'i':
      case 'w':
      case 'x':
        target.SetMode(c, plus);
        applied.Add(plus, c);
        break;
      case 's':
        // A non-operator's +s is skipped without a reply.
        if (plus && !override && !target.IsOper()) break;
        target.SetMode('s', plus);
        applied.Add(plus, 's');
        break;
      case 'z':
        // z follows the connection: it can be neither set on a plain one nor
        // cleared on a TLS one.
        if (target.IsSSL()) target.SetMode('z', true);
        break;
      case 'o':
        if (plus) {
          unknownFlag(sender);
          break;
        }
        dropOper(target);
        applied.Add(false, 'o');
        break;
      case 'G':
      case 'S':
        if (operLetter(sender, target, kOperLetters[c == 'G' ? 0 : 1], plus, override)) applied.Add(plus, c);
        break;
    }
  }
  answerUnknownUpTo(modes.changes.size());
  return std::move(applied.entries);
}

void userMode(Client& sender, const Words& w) {
  std::string nick = sender.Nick();
  if (w[1] != nick) {
    sender.SendNumeric(ERR_USERSDONTMATCH, ":Cannot change mode for other users");
    return;
  }
  if (w.size() == 2) {
    std::string modes = sender.GetModes();
    sender.SendNumeric(RPL_UMODEIS, modes.empty() ? "+" : modes);
    return;
  }
  std::string applied = applyUserModes(sender, sender, ParseModes(w[2], {}, kUserModeLetters), false);
  if (applied.empty()) return;
  sender.SendMessage(Sprintf(":%s MODE %s :%s", nick, nick, applied));
}

}  // namespace solvane
