// PRIVMSG, NOTICE, TAGMSG, AWAY, SETNAME and the tagged channel fan-out.
#include "capabilities.h"
#include "channel.h"
#include "client.h"
#include "config.h"
#include "numerics.h"
#include "replies.h"
#include "server.h"
#include "net/fanout.h"
#include "labeled_response.h"
#include "relay.h"

namespace solvane {
namespace {

constexpr size_t kMaxRealname = 50;

// The rank a STATUSMSG symbol stands for.
std::optional<Rank> statusRank(char symbol) {
  for (const auto& r : kRanks)
    if (r.symbol == symbol) return r.rank;
  return std::nullopt;
}

// What a PRIVMSG or NOTICE target names on the channel side: a channel, or
// the members of a channel at or above a rank (STATUSMSG, "@#room").
struct ChannelTarget {
  bool isChannel = false;
  std::shared_ptr<Channel> channel;  // null: no such channel
  std::optional<Rank> lowest;        // set for a STATUSMSG target
};

ChannelTarget resolveChannelTarget(const Registry& registry, std::string_view target) {
  ChannelTarget t;
  if (IsChannelName(target)) {
    t.isChannel = true;
    t.channel = registry.GetChannel(target);
    // "+#room" and "&#room" may be channels of their own; they win.
    if (t.channel) return t;
  }
  // A run of rank symbols before a "#" name (the CHANTYPES we announce);
  // the lowest of them decides who is reached.
  size_t i = 0;
  std::optional<Rank> lowest;
  while (i < target.size()) {
    auto rank = statusRank(target[i]);
    if (!rank) break;
    if (!lowest || *rank > *lowest) lowest = rank;
    ++i;
  }
  if (!lowest || i >= target.size() || target[i] != '#') return t;
  t.isChannel = true;
  t.channel = registry.GetChannel(target.substr(i));
  t.lowest = lowest;
  return t;
}

enum class Speak { Ok, NotMember, Banned, Quieted, Moderated };

// Mode n keeps non-members out, and a ban holds back a non-member of a
// channel without it; then quiets (owners, operators and half-operators are
// exempt), then moderation. Bans do not stop a member from speaking.
Speak speakingRule(const Channel& channel, const Client& sender) {
  if (!channel.HasClient(sender)) {
    if (channel.HasMode('n')) return Speak::NotMember;
    if (channel.IsBanned(sender)) return Speak::Banned;
  }
  if (channel.IsQuieted(sender) && (channel.Ranks(sender) & kChannelOperatorRanks) == 0) return Speak::Quieted;
  if (channel.HasMode('m') && !channel.CanSendMessage(sender)) return Speak::Moderated;
  return Speak::Ok;
}

// The recipients of a channel target: every member, or those holding the
// rank or a higher one.
std::shared_ptr<const MemberList> recipients(const ChannelTarget& t) {
  return FanOutMembers(*t.channel, t.lowest ? RanksDownTo(*t.lowest) : 0);
}

// The text of PRIVMSG or NOTICE: the words from the third on; one word
// (the usual trailing parameter) is used in place, more are joined into
// storage.
std::string_view messageText(const Words& w, std::string& storage) {
  if (w.size() < 3) return {};
  if (w.size() == 3) return w[2];
  storage = JoinWords(w, 2);
  return storage;
}

constexpr int kEchoBit = CapabilityBit("echo-message");
static_assert(kEchoBit >= 0);

// A direct message and the sender's echo. To oneself the delivered copy is
// not the reply to a label; the echo is.
void deliver(Relay& r, Client& recipient, Client& sender) {
  if (&recipient == &sender) {
    LabeledResponse::Pause pause;
    r.SendTo(recipient);
  } else {
    r.SendTo(recipient);
  }
  sender.echo(r);
}

}  // namespace

// PRIVMSG <target> :<text>
void Client::handlePrivmsg(const Words& w, const Tags* tags) {
  if (w.size() < 2) {
    SendNumeric(ERR_NORECIPIENT, ":No recipient given (PRIVMSG)");
    return;
  }
  std::string joined;
  std::string_view text = messageText(w, joined);
  if (text.empty()) {
    SendNumeric(ERR_NOTEXTTOSEND, ":No text to send");
    return;
  }
  std::string_view target = w[1];
  std::string mask = Prefix();
  auto relay = [&] { return Relay(this, Sprintf(":%s PRIVMSG %s :%s", mask, target, text), tags); };
  if (auto t = resolveChannelTarget(GetRegistry(), target); t.isChannel) {
    if (!t.channel) {
      SendNoSuchChannel(*this, target);
      return;
    }
    switch (speakingRule(*t.channel, *this)) {
      case Speak::NotMember:
        SendNumeric(ERR_CANNOTSENDTOCHAN, Sprintf("%s :Cannot send to channel", target));
        return;
      case Speak::Banned:
        SendNumeric(ERR_CANNOTSENDTOCHAN, Sprintf("%s :Cannot send to channel (you're banned)", target));
        return;
      case Speak::Quieted:
        SendNumeric(ERR_CANNOTSENDTOCHAN, Sprintf("%s :Cannot send to channel (you are quieted)", target));
        return;
      case Speak::Moderated:
        SendNumeric(ERR_CANNOTSENDTOCHAN, Sprintf("%s :Cannot send to channel (+m)", target));
        return;
      case Speak::Ok:
        break;
    }
    auto r = relay();
    r.FanOut(*recipients(t), this);
    echo(r);
    return;
  }
  auto recipient = GetRegistry().GetClient(target);
  if (!recipient) {
    SendNoSuchNick(*this, target);
    return;
  }
  if (recipient->isSilencing(mask)) return;
  std::string away = recipient->Away();
  if (!away.empty()) SendNumeric(RPL_AWAY, Sprintf("%s :%s", target, away));
  auto r = relay();
  deliver(r, *recipient, *this);
}

void Client::echo(Relay& relay) {
  if (HasCapabilityBit(kEchoBit)) relay.SendTo(*this);
}

// NOTICE <target> :<text>
void Client::handleNotice(const Words& w, const Tags* tags) {
  if (!IsRegistered() || w.size() < 3) return;
  std::string joined;
  std::string_view text = messageText(w, joined);
  if (text.empty()) return;
  std::string_view target = w[1];
  std::string mask = Prefix();
  auto relay = [&] { return Relay(this, Sprintf(":%s NOTICE %s :%s", mask, target, text), tags); };
  if (auto t = resolveChannelTarget(GetRegistry(), target); t.isChannel) {
    if (!t.channel || speakingRule(*t.channel, *this) != Speak::Ok) return;
    auto r = relay();
    r.FanOut(*recipients(t), this);
    echo(r);
    return;
  }
  auto recipient = GetRegistry().GetClient(target);
  if (!recipient || recipient->isSilencing(mask)) return;
  auto r = relay();
  deliver(r, *recipient, *this);
}

// TAGMSG <target>
void Client::handleTagmsg(const Words& w, const Tags* tags) {
  std::string_view target = w[1];
  std::string mask = Prefix();
  Relay r(this, Sprintf(":%s TAGMSG %s", mask, target), tags);
  r.Only("message-tags");
  if (IsChannelName(target)) {
    auto channel = GetRegistry().GetChannel(target);
    if (!channel || !channel->HasClient(*this)) {
      SendNotOnChannel(*this, target);
      return;
    }
    r.FanOut(*channel, this);
    echo(r);
    return;
  }
  auto recipient = GetRegistry().GetClient(target);
  if (!recipient) {
    SendNoSuchNick(*this, target);
    return;
  }
  if (recipient->isSilencing(mask)) return;
  deliver(r, *recipient, *this);
}

// AWAY [:<text>]
void Client::handleAway(const Words& w) {
  std::string text = JoinWords(w, 1);
  bool away = !text.empty();
  std::string mask = Prefix();
  Relay notice(this, away ? Sprintf(":%s AWAY :%s", mask, text) : Sprintf(":%s AWAY", mask));
  SetAway(std::move(text));
  if (away)
    SendNumeric(RPL_NOWAWAY, ":You have been marked as being away");
  else
    SendNumeric(RPL_UNAWAY, ":You are no longer marked as being away");
  notice.Only("away-notify").ToPeersAndWatchers(*this);
}

// SETNAME :<realname>
void Client::handleSetname(const Words& w) {
  std::string name = JoinWords(w, 1);
  if (name.size() > kMaxRealname) {
    if (HasCapability("setname"))
      SendMessage(Sprintf(":%s FAIL SETNAME INVALID_REALNAME :Realname is not valid", GetConfig()->Server.Name));
    else
      SendNumeric(ERR_REALNAMETOOLONG, ":Real name too long");
    return;
  }
  SetRealname(name);
  // Peers that enabled setname hear it once each, and so does the sender;
  // a sender without it gets a notice instead.
  Relay line(this, Sprintf(":%s SETNAME :%s", Prefix(), name));
  line.Only("setname").ToPeersAndWatchers(*this);
  if (HasCapability("setname")) {
    line.SendTo(*this);
    return;
  }
  auto cfg = GetConfig();
  SendMessage(Sprintf(":%s NOTICE %s :*** Your real name is now '%s'", cfg->Server.Name, Nick(), name));
}

}  // namespace solvane
