// JOIN, PART, TOPIC, NAMES, LIST, INVITE, KICK, KNOCK and the names listing.
#include <unordered_set>

#include "channel.h"
#include "client.h"
#include "numerics.h"
#include "replies.h"
#include "server.h"
#include "util/log.h"
#include "util/unicode.h"
#include "net/fanout.h"
#include "relay.h"
#include "util/timefmt.h"

namespace solvane {
namespace {

// JOIN also bounds the length, and refuses control bytes and DEL, which
// would end or forge the lines that carry the name.
bool isJoinableName(std::string_view name) {
  return name.size() <= 50 && IsChannelName(name) && !HasControlByte(name);
}

// The reply to each refused admission; the channel name comes first.
struct Refusal {
  AdmitResult result;
  Numeric code;
  FormatFor<std::string_view> format;
};
constexpr Refusal kRefusals[] = {
    {AdmitResult::BadKey, ERR_BADCHANNELKEY, "%s :Cannot join channel (+k)"},
    {AdmitResult::Full, ERR_CHANNELISFULL, "%s :Cannot join channel (+l)"},
    {AdmitResult::Banned, ERR_BANNEDFROMCHAN, "%s :Cannot join channel (+b)"},
    {AdmitResult::InviteOnly, ERR_INVITEONLYCHAN, "%s :Cannot join channel (+i)"},
};

// The channel a TOPIC, INVITE or KICK names: the first-byte test, then the
// registry; null after answering 403.
std::shared_ptr<Channel> namedChannel(Client& c, std::string_view name) {
  auto channel = IsChannelName(name) ? c.GetRegistry().GetChannel(name) : nullptr;
  if (!channel) SendNoSuchChannel(c, name);
  return channel;
}

bool requireMember(Client& c, const Channel& channel, std::string_view name) {
  if (channel.HasClient(c)) return true;
  SendNotOnChannel(c, name);
  return false;
}

bool requireChannelOperator(Client& c, const Channel& channel, std::string_view name) {
  if (IsChannelOperator(channel, c)) return true;
  SendChanOpPrivsNeeded(c, name);
  return false;
}

// One name of a JOIN, after the name checks.
void joinOne(Client& c, std::string_view name, std::string_view key, MaskMatchCache& cache) {
  Registry& registry = c.GetRegistry();
  // Before the lookup, so a refusal creates nothing. Only this session
  // adds to its own channel set by JOIN, so the count cannot grow between.
  if (!c.IsInChannel(name) && static_cast<int64_t>(c.ChannelCount()) >= c.GetConfig()->Limits.MaxChannels) {
    c.SendNumericf(ERR_TOOMANYCHANNELS, "%s :You have joined too many channels", name);
    return;
  }
  auto channel = registry.GetOrCreateChannel(name);
  if (channel->HasClient(c)) return;
  bool god = c.HasGodMode();
  if (god) registry.sendSnomask('o', Sprintf("GOD MODE: %s bypassed restrictions to join %s", c.Nick(), name));
  AdmitResult result = JoinChannel(c, std::move(channel), name, key, god, &cache);
  for (const auto& r : kRefusals)
    if (r.result == result) c.SendNumericf(r.code, r.format, name);
}

}  // namespace

AdmitResult JoinChannel(Client& c, std::shared_ptr<Channel> channel, std::string_view name, std::string_view key,
                        bool bypass, MaskMatchCache* cache) {
  Registry& registry = c.GetRegistry();
  auto self = c.shared_from_this();
  auto cfg = c.GetConfig();
  std::string mask = c.Prefix(), account = c.Account();
  Relay join(&c, Sprintf(":%s JOIN :%s", mask, name));
  join.OtherBody("extended-join",
                 Sprintf(":%s JOIN %s %s :%s", mask, name, account.empty() ? "*" : account, c.Realname()));
  // The joiner's own copy goes out with the admission (see Admit).
  SharedLine own = join.Line(join.VariantFor(c));
  AdmitResult result;
  for (;;) {
    result = channel->Admit(self, key, bypass, cfg->Channels.FounderMode, own, cache);
    if (result != AdmitResult::Ok) break;
    // Between the lookup and the admission the last member may have left
    // and the registry dropped the channel: never stay in an unlisted one.
    // The JOIN line has gone out already; it names the channel by name.
    if (registry.GetChannel(name) == channel) break;
    own = nullptr;
    channel->RemoveClient(self);
    channel = registry.GetOrCreateChannel(name);
  }
  if (result != AdmitResult::Ok) {
    // A refused JOIN leaves behind no channel it created.
    if (channel->GetClientCount() == 0) registry.RemoveChannelIfEmpty(channel);
    return result;
  }
  c.RemoveInvite(*channel);
  join.FanOut(*channel, &c);
  if (std::string away = c.Away(); !away.empty())
    Relay(&c, Sprintf(":%s AWAY :%s", mask, away)).Only("away-notify").FanOut(*channel, &c);
  std::string topic = channel->Topic();
  if (!topic.empty()) {
    c.SendNumericf(RPL_TOPIC, "%s :%s", name, topic);
    c.SendNumericf(RPL_TOPICWHOTIME, "%s %s %d", name, channel->TopicBy(), UnixSeconds(channel->TopicTime()));
  }
  c.sendNames(*channel);
  return result;
}

// JOIN <channel>{,<channel>} [<key>{,<key>}]
void Client::handleJoin(const Words& w) {
  Logf("JOIN command from %s (registered: %v): %v", Nick(), IsRegistered(), "[" + JoinWords(w, 0) + "]");
  Words names = SplitList(w[1], ',');
  Words keys = w.size() > 2 ? SplitList(w[2], ',') : Words{};
  // A channel named again (in any case) is passed over: each attempt would
  // match its lists again. "0" starts afresh.
  std::unordered_set<std::string> seen;
  // The joiner's subject and mask results, shared by the names of the line.
  MaskMatchCache cache(*this);
  for (size_t i = 0; i < names.size(); ++i) {
    std::string_view name = names[i];
    if (name == "0") {
      for (const auto& [key, channel] : GetChannels()) handlePartChannel(channel->Name(), "Leaving all channels");
      seen.clear();
      continue;
    }
    if (!isJoinableName(name)) {
      SendNoSuchChannel(*this, name);
      continue;
    }
    if (!seen.insert(ToLower(name)).second) continue;
    joinOne(*this, name, i < keys.size() ? keys[i] : std::string_view(), cache);
  }
}

void Client::sendNames(const Channel& channel) {
  bool multiPrefix = HasCapability("multi-prefix");
  bool userhosts = HasCapability("userhost-in-names");
  std::vector<std::string> entries;
  for (const auto& m : channel.GetMemberRanks()) {
    if (!m.client->IsVisibleTo(this)) continue;
    std::string prefix = RankSymbolsOf(m.ranks);
    std::string& entry = entries.emplace_back();
    if (multiPrefix)
      entry = prefix;
    else if (!prefix.empty())
      entry.push_back(prefix.front());
    entry += userhosts ? m.client->Prefix() : m.client->Nick();
  }
  const char* symbol = channel.HasMode('s') ? "@" : channel.HasMode('p') ? "*" : "=";
  SendNumericList(*this, RPL_NAMREPLY, Sprintf("%s %s", symbol, channel.Name()), entries);
  SendNumericf(RPL_ENDOFNAMES, "%s :End of /NAMES list", channel.Name());
}

// PART <channel>{,<channel>} [<reason>]
void Client::handlePart(const Words& w) {
  std::string reason = w.size() < 3 ? std::string("Leaving") : JoinWords(w, 2);
  for (std::string_view name : SplitList(w[1], ',')) handlePartChannel(name, reason);
}

void Client::handlePartChannel(std::string_view name, std::string_view reason) {
  if (!IsInChannel(name)) {
    SendNotOnChannel(*this, name);
    return;
  }
  auto channel = GetRegistry().GetChannel(name);
  if (!channel) return;
  Relay(this, Sprintf(":%s PART %s :%s", Prefix(), name, reason)).FanOut(*channel, nullptr);
  GetRegistry().LeaveChannel(channel, shared_from_this());
}

// TOPIC <channel> [<topic>]
void Client::handleTopic(const Words& w) {
  std::string_view name = w[1];
  auto channel = namedChannel(*this, name);
  if (!channel || !requireMember(*this, *channel, name)) return;
  if (w.size() == 2) {
    std::string topic = channel->Topic();
    if (!topic.empty())
      SendNumericf(RPL_TOPIC, "%s :%s", name, topic);
    else
      SendNumericf(RPL_NOTOPIC, "%s :No topic is set", name);
    return;
  }
  std::string topic = JoinWords(w, 2);
  if (channel->HasMode('t') && !requireChannelOperator(*this, *channel, name)) return;
  channel->SetTopic(topic, Nick());
  Relay(this, Sprintf(":%s TOPIC %s :%s", Prefix(), name, topic)).FanOut(*channel, nullptr);
}

// NAMES [<channel>{,<channel>}]
void Client::handleNames(const Words& w) {
  if (w.size() >= 2) {
    for (std::string_view name : SplitList(w[1], ',')) {
      auto channel = GetRegistry().GetChannel(name);
      if (channel && IsInChannel(name))
        sendNames(*channel);
      else  // nothing to list, but the client still learns the query ended
        SendNumericf(RPL_ENDOFNAMES, "%s :End of /NAMES list", name);
    }
    return;
  }
  // Every registered channel the sender is in: its own set, checked against
  // the registry, gives the same list without walking every channel.
  for (const auto& [key, channel] : GetChannels())
    if (GetRegistry().GetChannel(key) == channel) sendNames(*channel);
}

// LIST [<anything>]
void Client::handleList() {
  SendNumeric(RPL_LISTSTART, "Channel :Users  Name");
  bool oper = IsOper();
  for (const auto& [key, channel] : GetRegistry().GetChannels()) {
    // Secret channels are listed only to their members and to operators.
    if (channel->HasMode('s') && !oper && !channel->HasClient(*this)) continue;
    SendNumericf(RPL_LIST, "%s %d :%s", channel->Name(), channel->GetClientCount(), channel->Topic());
  }
  SendNumeric(RPL_LISTEND, ":End of /LIST");
}

// INVITE <nick> <channel>
void Client::handleInvite(const Words& w) {
  std::string_view nick = w[1], name = w[2];
  auto target = GetRegistry().GetClient(nick);
  if (!target) {
    SendNoSuchNick(*this, nick);
    return;
  }
  auto channel = namedChannel(*this, name);
  if (!channel || !requireMember(*this, *channel, name)) return;
  // On an invite-only channel the invitation admits, so it takes a rank.
  if (channel->HasMode('i') && !requireChannelOperator(*this, *channel, name)) return;
  if (channel->HasClient(*target)) {
    SendNumericf(ERR_USERONCHANNEL, "%s %s :is already on channel", nick, name);
    return;
  }
  target->AddInvite(channel);
  std::string targetNick = target->Nick();
  Relay invite(this, Sprintf(":%s INVITE %s %s", Prefix(), targetNick, name));
  invite.SendTo(*target);
  SendNumericf(RPL_INVITING, "%s %s", targetNick, name);
  // Members who may invite too, and asked to hear of it.
  invite.Only("invite-notify").FanOut(*FanOutMembers(*channel, kChannelOperatorRanks), this);
}

// KICK <channel> <nick> [<reason>]
void Client::handleKick(const Words& w) {
  std::string_view name = w[1], nick = w[2];
  std::string reason = w.size() < 4 ? std::string("No reason given") : JoinWords(w, 3);
  auto channel = namedChannel(*this, name);
  if (!channel || !requireMember(*this, *channel, name) || !requireChannelOperator(*this, *channel, name)) return;
  auto target = GetRegistry().GetClient(nick);
  if (!target) {
    SendNoSuchNick(*this, nick);
    return;
  }
  if (!channel->HasClient(*target)) {
    SendUserNotInChannel(*this, nick, name);
    return;
  }
  if (target->HasGodMode()) {
    SendNumericf(ERR_NOPRIVILEGES, "%s :Cannot kick user (GOD MODE)", nick);
    GetRegistry().sendSnomask(
        'o', Sprintf("GOD MODE: %s attempted to kick %s from %s but was blocked", Nick(), target->Nick(), name));
    return;
  }
  Relay(this, Sprintf(":%s KICK %s %s :%s", Prefix(), name, target->Nick(), reason)).FanOut(*channel, nullptr);
  GetRegistry().LeaveChannel(channel, target);
}

// KNOCK <channel> [<text>]
void Client::handleKnock(const Words& w) {
  std::string_view name = w[1];
  std::string text = w.size() < 3 ? std::string("has asked for an invite") : JoinWords(w, 2);
  auto channel = GetRegistry().GetChannel(name);
  if (!channel) {
    SendNoSuchChannel(*this, name);
    return;
  }
  if (channel->HasClient(*this)) {
    SendNumericf(ERR_KNOCKONCHAN, "%s :You are already on that channel", name);
    return;
  }
  if (!channel->HasMode('i')) {
    SendNumericf(ERR_CHANOPEN, "%s :Channel is open", name);
    return;
  }
  auto cfg = GetConfig();
  std::string knock = Sprintf("KNOCK %s :%s (%s@%s) %s", name, Nick(), User(), Host(), text);
  constexpr unsigned kRecipients = RankBit(Rank::Owner) | RankBit(Rank::Admin) | RankBit(Rank::Operator);
  Relay(nullptr, ":" + cfg->Server.Name + " " + knock).FanOut(*FanOutMembers(*channel, kRecipients), nullptr);
  SendNumericf(RPL_KNOCKDLVR, "%s :Your KNOCK has been delivered", name);
}

}  // namespace solvane
