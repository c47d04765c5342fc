// CHGHOST, SVSNICK, SANICK, SVSMODE, SAMODE, SAKICK, SAPART, SAJOIN: an
// operator acting on users and channels past every channel privilege.
#include <span>

#include "channel.h"
#include "client.h"
#include "commands/mode_apply.h"
#include "commands/name_rules.h"
#include "commands/oper_helpers.h"
#include "numerics.h"
#include "replies.h"
#include "server.h"
#include "util/unicode.h"
#include "net/fanout.h"
#include "relay.h"

namespace solvane {
namespace {

// The channels of the client's set that the registry still holds.
std::vector<std::shared_ptr<Channel>> registeredChannels(const Registry& registry, const Client& client) {
  std::vector<std::shared_ptr<Channel>> out;
  for (const auto& [key, channel] : client.GetChannels())
    if (registry.GetChannel(channel->Name()) == channel) out.push_back(channel);
  return out;
}

bool isChannelTarget(std::string_view name) { return !name.empty() && (name[0] == '#' || name[0] == '&'); }

// SVSNICK and SANICK: the forced nick change up to the user's own line.
// Returns the user with its old nick in oldNick, or null after a reply to
// the operator.
std::shared_ptr<Client> forceNick(Client& op, const Words& w, std::string& oldNick) {
  auto user = findUserOrReply(op, w[1]);
  if (!user) return nullptr;
  Registry& registry = op.GetRegistry();
  std::string newNick(w[2]);
  // NICK's own rule: a forced nick may not forge a prefix or a target.
  if (!isValidNickname(newNick)) {
    op.SendNumericf(ERR_ERRONEUSNICKNAME, "%s :Erroneous nickname", newNick);
    return nullptr;
  }
  oldNick = user->Nick();
  std::string oldPrefix = user->Prefix();
  // The user's own nick counts as taken, in any letter case; otherwise the
  // claim checks and takes the nick under one hold of the registry.
  if (FoldCase(newNick) == FoldCase(oldNick) || registry.ClaimNick(user, newNick) != ClaimResult::Ok) {
    op.SendNumericf(ERR_NICKNAMEINUSE, "%s :Nickname is already in use", newNick);
    return nullptr;
  }
  Relay(user.get(), Sprintf(":%s NICK :%s", oldPrefix, newNick)).ToPeers(*user);
  // The user's own line has the bare old nick as its source.
  Relay(user.get(), Sprintf(":%s NICK :%s", oldNick, newNick)).SendTo(*user);
  return user;
}

// A peer that enabled chghost hears CHGHOST (and so does the user); the
// others see the user quit and join again under the new mask, with the
// ranks it holds.
void announceHostChange(Client& user, const std::string& oldMask) {
  Registry& registry = user.GetRegistry();
  Relay change(&user, Sprintf(":%s CHGHOST %s %s", oldMask, user.User(), user.Host()));
  change.Only("chghost").ToPeersAndWatchers(user);
  change.SendTo(user);
  Relay(&user, Sprintf(":%s QUIT :Changing host", oldMask)).Without("chghost").ToPeers(user);
  std::string mask = user.Prefix(), nick = user.Nick(), serverName = user.GetConfig()->Server.Name;
  for (const auto& channel : registeredChannels(registry, user)) {
    Relay(&user, Sprintf(":%s JOIN :%s", mask, channel->Name())).Without("chghost").FanOut(*channel, &user);
    unsigned ranks = channel->Ranks(user);
    std::string letters, nicks;
    for (const auto& r : kRanks)
      if (ranks & RankBit(r.rank)) {
        letters.push_back(r.letter);
        nicks.append(" ").append(nick);
      }
    if (!letters.empty())
      Relay(nullptr, Sprintf(":%s MODE %s +%s%s", serverName, channel->Name(), letters, nicks))
          .Without("chghost")
          .FanOut(*channel, &user);
  }
}

void reportNick(Client& op, std::string_view command, const std::string& oldNick, std::string_view newNick) {
  op.GetRegistry().sendSnomask('o', Sprintf("%s used %s to change %s's nickname to %s", op.Nick(), command, oldNick,
                                          newNick));
  sendOwnNotice(op, Sprintf("Changed nickname of %s to %s", oldNick, newNick));
}

}  // namespace

// CHGHOST <nick> <newhost>
void Client::handleChghost(const Words& w) {
  auto user = findUserOrReply(*this, w[1]);
  if (!user) return;
  std::string newHost(w[2]);
  if (!isValidHostname(newHost)) {
    sendOwnNotice(*this, Sprintf("Invalid hostname %s: at most %d letters, digits and . - : / _", newHost,
                                 kMaxHostLength));
    return;
  }
  std::string oldHost = user->Host(), oldMask = user->Prefix();
  user->SetHost(newHost);
  std::string nick = user->Nick();
  sendOwnNotice(*user, Sprintf("Your hostname has been changed to %s", newHost));
  announceHostChange(*user, oldMask);
  GetRegistry().sendSnomask('o', Sprintf("%s used CHGHOST to change %s's hostname from %s to %s", Nick(), nick, oldHost,
                                    newHost));
  sendOwnNotice(*this, Sprintf("Changed hostname of %s from %s to %s", nick, oldHost, newHost));
}

// SVSNICK <nick> <newnick>
void Client::handleSvsnick(const Words& w) {
  std::string oldNick;
  if (forceNick(*this, w, oldNick)) reportNick(*this, "SVSNICK", oldNick, w[2]);
}

// SANICK <nick> <newnick>
void Client::handleSanick(const Words& w) {
  std::string oldNick;
  auto user = forceNick(*this, w, oldNick);
  if (!user) return;
  auto cfg = GetConfig();
  user->SendMessage(Sprintf(":%s NOTICE %s :*** Your nickname has been changed by services", cfg->Server.Name, w[2]));
  reportNick(*this, "SANICK", oldNick, w[2]);
}

// SVSMODE <target> <modes>
void Client::handleSvsmode(const Words& w) {
  auto cfg = GetConfig();
  std::string_view target = w[1], modes = w[2];
  if (isChannelTarget(target)) {
    auto channel = findChannelOrReply(*this, target);
    if (!channel) return;
    // The channel letter rules without the channel-operator and rank
    // tests; the words after the mode string are not arguments here.
    applyChannelModes(*this, *channel, target, ParseModes(modes, {}, kChannelModeLetters, kNoModeLimit), true);
    Relay(nullptr, Sprintf(":%s MODE %s %s", cfg->Server.Name, target, modes)).FanOut(*channel, nullptr);
  } else {
    auto user = findUserOrReply(*this, target);
    if (!user) return;
    // The user letter rules without the operator and permission tests.
    applyUserModes(*this, *user, ParseModes(modes, {}, kUserModeLetters, kNoModeLimit), true);
    user->SendMessage(Sprintf(":%s MODE %s %s", cfg->Server.Name, target, modes));
  }
  GetRegistry().sendSnomask('o', Sprintf("%s used SVSMODE to set %s on %s", Nick(), modes, target));
  sendOwnNotice(*this, Sprintf("Set mode %s on %s", modes, target));
}

// SAMODE <channel> <modes> [arguments]
void Client::handleSamode(const Words& w) {
  std::shared_ptr<Channel> channel = isChannelTarget(w[1]) ? GetRegistry().GetChannel(w[1]) : nullptr;
  if (!channel) {
    SendNoSuchChannel(*this, w[1]);
    return;
  }
  // The channel letter rules without the channel-operator and rank tests,
  // and without the per-command limit: the line announces every change.
  applyChannelModes(*this, *channel, w[1], ParseModes(w[2], std::span(w).subspan(3), kChannelModeLetters, kNoModeLimit),
                    true);
  std::string line = Sprintf("MODE %s %s", w[1], w[2]);
  if (w.size() > 3) line += " " + JoinWords(w, 3);
  Relay(this, Sprintf(":%s %s", Prefix(), line)).FanOut(*channel, nullptr);
  GetRegistry().sendSnomask('o', Sprintf("%s used SAMODE: %s", Nick(), line));
}

// SAKICK <channel> <nick> [reason]
void Client::handleSakick(const Words& w) {
  std::string reason = w.size() > 3 ? JoinWords(w, 3) : std::string("Services Admin Kick");
  auto channel = findChannelOrReply(*this, w[1]);
  if (!channel) return;
  auto user = findUserOrReply(*this, w[2]);
  if (!user) return;
  if (!channel->HasClient(*user)) {
    SendUserNotInChannel(*this, w[2], w[1]);
    return;
  }
  Relay(this, Sprintf(":%s KICK %s %s :%s", Prefix(), w[1], w[2], reason)).FanOut(*channel, nullptr);
  GetRegistry().LeaveChannel(channel, user);
  GetRegistry().sendSnomask('o', Sprintf("%s used SAKICK to kick %s from %s (%s)", Nick(), w[2], w[1], reason));
}

// SAPART <nick> <channel> [reason]
void Client::handleSapart(const Words& w) {
  std::string reason = w.size() > 3 ? JoinWords(w, 3) : std::string("Services Admin Part");
  auto user = findUserOrReply(*this, w[1]);
  if (!user) return;
  auto channel = findChannelOrReply(*this, w[2]);
  if (!channel) return;
  if (!channel->HasClient(*user)) {
    SendNotOnChannel(*this, w[2]);
    return;
  }
  Relay(user.get(), Sprintf(":%s PART %s :%s", user->Prefix(), w[2], reason)).FanOut(*channel, nullptr);
  GetRegistry().LeaveChannel(channel, user);
  GetRegistry().sendSnomask('o', Sprintf("%s used SAPART to part %s from %s (%s)", Nick(), w[1], w[2], reason));
  sendOwnNotice(*this, Sprintf("Forced %s to part %s", w[1], w[2]));
}

// SAJOIN <nick> <channel>
void Client::handleSajoin(const Words& w) {
  auto user = findUserOrReply(*this, w[1]);
  if (!user) return;
  std::string_view name = w[2];
  // JOIN's rule for the bytes of a name; any other word is accepted.
  if (HasControlByte(name)) {
    SendNoSuchChannel(*this, name);
    return;
  }
  // Bans, keys, limits and invite-only are not consulted.
  AdmitResult result = JoinChannel(*user, GetRegistry().GetOrCreateChannel(name), name, "", true);
  // A user already on its way out is left alone: its cleanup answers for it.
  if (result == AdmitResult::Gone) return;
  if (result == AdmitResult::AlreadyMember) {
    sendOwnNotice(*this, Sprintf("%s is already on %s", w[1], name));
    return;
  }
  GetRegistry().sendSnomask('o', Sprintf("%s used SAJOIN to join %s to %s", Nick(), w[1], name));
  sendOwnNotice(*this, Sprintf("Forced %s to join %s", w[1], name));
}

}  // namespace solvane
