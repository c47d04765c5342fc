// MODE: the entry shared by both branches, and the channel branch.
#include <algorithm>
#include <chrono>
#include <limits>
#include <span>

#include "channel.h"
#include "client.h"
#include "commands/mode_apply.h"
#include "config.h"
#include "numerics.h"
#include "replies.h"
#include "server.h"
#include "util/unicode.h"
#include "relay.h"
#include "util/timefmt.h"

namespace solvane {

std::string expandBanMask(std::string_view mask) {
  if (!mask.empty() && mask.front() == '~') {
    // Extended bans carry their own parameter syntax; only the mask
    // parameter of ~q: and ~m: is a nick!user@host to complete.
    if (mask.size() > 3 && (mask[1] == 'q' || mask[1] == 'm') && mask[2] == ':')
      return std::string(mask.substr(0, 3)) + expandBanMask(mask.substr(3));
    return std::string(mask);
  }
  bool bang = mask.find('!') != std::string_view::npos;
  bool at = mask.find('@') != std::string_view::npos;
  if (bang && at) return std::string(mask);
  if (bang) return std::string(mask) + "@*";
  if (at) return "*!*" + std::string(mask);
  return std::string(mask) + "!*@*";
}

void AppliedModes::Add(bool plus, int letter) {
  entries.push_back(plus ? '+' : '-');
  AppendRune(entries, letter);
}

void AppliedModes::Add(bool plus, int letter, std::string arg) {
  Add(plus, letter);
  args.push_back(std::move(arg));
}

std::string AppliedModes::Text() const { return args.empty() ? entries : entries + " " + JoinSpaced(args); }

namespace {

// The rank letters, with the allowed_modes switch and its 472 text.
struct RankLetter {
  int letter;
  Rank rank;
  bool AllowedModesConfig::*allowed;
  const char* disabled;
};
constexpr RankLetter kRankLetters[] = {
    {'q', Rank::Owner, &AllowedModesConfig::Owner, "+q :Owner mode is disabled"},
    {'a', Rank::Admin, &AllowedModesConfig::Admin, "+a :Admin mode is disabled"},
    {'o', Rank::Operator, &AllowedModesConfig::Operator, "+o :Operator mode is disabled"},
    {'h', Rank::Halfop, &AllowedModesConfig::Halfop, "+h :Halfop mode is disabled"},
    {'v', Rank::Voice, &AllowedModesConfig::Voice, "+v :Voice mode is disabled"},
};

// The letters whose +form stores a text argument; -form clears it.
struct TextLetter {
  int letter;
  void (Channel::*set)(std::string);
};
constexpr TextLetter kTextLetters[] = {
    {'k', &Channel::SetKey},
    {'f', &Channel::SetFloodSettings},
    {'j', &Channel::SetJoinThrottle},
};

// The list letters e and I (b adds the quiet list: see banLetter).
struct ListLetter {
  int letter;
  MaskAdd (Channel::*add)(std::string, size_t, std::string);
  bool (Channel::*remove)(std::string_view);
  int64_t ChannelModesConfig::*size;
  int entryNumeric;
  int endNumeric;
  const char* endText;
};
constexpr ListLetter kListLetters[] = {
    {'e', &Channel::AddException, &Channel::RemoveException, &ChannelModesConfig::ExceptListSize, RPL_EXCEPTLIST,
     RPL_ENDOFEXCEPTLIST, " :End of channel exception list"},
    {'I', &Channel::AddInviteException, &Channel::RemoveInviteException, &ChannelModesConfig::InviteListSize,
     RPL_INVITELIST, RPL_ENDOFINVITELIST, " :End of channel invite list"},
};

template <typename Table>
const auto* findLetter(const Table& table, int c) {
  for (const auto& row : table)
    if (row.letter == c) return &row;
  return static_cast<decltype(&table[0])>(nullptr);
}

// The decimal integer at the start of the text (optional sign, anything
// after the digits ignored, no digits 0), saturated at the int64 range.
int64_t leadingInteger(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t value = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    int digit = s[i] - '0';
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return negative ? -value : value;
}

// One pass over the changes parsed from a channel mode string.
struct ChannelModeRun {
  Client& sender;
  Channel& channel;
  std::string_view target;
  bool override;
  std::shared_ptr<const Config> cfg;
  // The change being applied. The parser gives the + of a text or limit
  // letter and every rank letter an argument; a list letter without one is
  // a query.
  const ModeChange* current = nullptr;
  bool plus = true;
  AppliedModes applied;

  bool hasArg() const { return current->arg.has_value(); }
  std::string_view takeArg() const { return *current->arg; }
  size_t listSize(int64_t ChannelModesConfig::*size) const { return static_cast<size_t>(cfg->Channels.Modes.*size); }
  bool added(MaskAdd outcome, int letter);

  void change(const ModeChange& m);
  void textLetter(const TextLetter& t);
  void limitLetter();
  void banLetter();
  void listLetter(const ListLetter& l);
  void rankLetter(const RankLetter& r);
  void sendBanList();
  void sendListEntry(int numeric, std::string_view maskPrefix, const MaskEntry& entry);
};

void ChannelModeRun::change(const ModeChange& m) {
  current = &m;
  plus = m.plus;
  int c = m.letter;
  if (IsModeLetter(kChannelModeLetters.flags, c)) {
    channel.SetMode(c, plus);
    applied.Add(plus, c);
  } else if (auto* t = findLetter(kTextLetters, c)) {
    textLetter(*t);
  } else if (c == 'l') {
    limitLetter();
  } else if (c == 'b') {
    banLetter();
  } else if (auto* l = findLetter(kListLetters, c)) {
    listLetter(*l);
  } else if (auto* r = findLetter(kRankLetters, c)) {
    rankLetter(*r);
  }
}

void ChannelModeRun::textLetter(const TextLetter& t) {
  if (!plus) {
    channel.SetMode(t.letter, false);
    (channel.*t.set)("");
    applied.Add(false, t.letter);
    return;
  }
  std::string text(takeArg());
  // JOIN could never carry an empty key or one with a space or a comma.
  if (t.letter == 'k' && (text.empty() || text.find_first_of(" ,") != std::string::npos)) {
    sender.SendNumericf(ERR_INVALIDMODEPARAM, "%s k * :Invalid key: it must be a non-empty word without a comma",
                        target);
    return;
  }
  (channel.*t.set)(text);
  channel.SetMode(t.letter, true);
  applied.Add(true, t.letter, std::move(text));
}

void ChannelModeRun::limitLetter() {
  if (!plus) {
    channel.SetMode('l', false);
    channel.SetLimit(0);
    applied.Add(false, 'l');
    return;
  }
  std::string_view text = takeArg();
  int64_t limit = leadingInteger(text);
  if (limit <= 0) return;
  channel.SetLimit(limit);
  channel.SetMode('l', true);
  applied.Add(true, 'l', std::string(text));
}

void ChannelModeRun::banLetter() {
  if (!hasArg()) {
    sendBanList();
    return;
  }
  std::string mask = expandBanMask(takeArg());
  bool quiet = mask.size() > 2 && mask[0] == '~' && mask[1] == 'q' && mask[2] == ':';
  size_t limit = listSize(&ChannelModesConfig::BanListSize);
  if (!quiet) {
    if (plus && !added(channel.AddBan(mask, limit, sender.Prefix()), 'b')) return;
    // A removal is echoed even when nothing was listed, but not one of a
    // mask too long to have been listed.
    if (!plus && !channel.RemoveBan(mask) && mask.size() > kMaxMaskLength) return;
    applied.Add(plus, 'b', std::move(mask));
    return;
  }
  std::string entry = mask.substr(3);
  if (plus ? !added(channel.AddQuiet(entry, limit, sender.Prefix()), 'b') : !channel.RemoveQuiet(entry)) return;
  applied.Add(plus, 'b', mask);
  if (sender.IsOper())
    sender.GetRegistry().sendSnomask('x', plus ? Sprintf("%s set quiet ban %s on %s", sender.Nick(), entry, target)
                                             : Sprintf("%s removed quiet ban %s on %s", sender.Nick(), entry, target));
}

// "<channel> <mask> <setter> <time>": the setter as nick!user@host, or this
// server's name for an entry the server set itself.
void ChannelModeRun::sendListEntry(int numeric, std::string_view maskPrefix, const MaskEntry& entry) {
  const std::string& by = entry.setBy.empty() ? cfg->Server.Name : entry.setBy;
  sender.SendNumericf(numeric, "%s %s%s %s %d", target, maskPrefix, entry.mask, by, UnixSeconds(entry.setAt));
}

void ChannelModeRun::sendBanList() {
  for (const auto& e : channel.GetListEntries('b')) sendListEntry(RPL_BANLIST, "", e);
  for (const auto& e : channel.GetListEntries('q')) sendListEntry(RPL_BANLIST, "~q:", e);
  sender.SendNumeric(RPL_ENDOFBANLIST, std::string(target) + " :End of channel ban list");
}

void ChannelModeRun::listLetter(const ListLetter& l) {
  if (!hasArg()) {
    for (const auto& e : channel.GetListEntries(static_cast<char>(l.letter))) sendListEntry(l.entryNumeric, "", e);
    sender.SendNumeric(l.endNumeric, std::string(target) + l.endText);
    return;
  }
  std::string mask = expandBanMask(takeArg());
  if (plus && !added((channel.*l.add)(mask, listSize(l.size), sender.Prefix()), l.letter)) return;
  if (!plus && !(channel.*l.remove)(mask) && mask.size() > kMaxMaskLength) return;
  applied.Add(plus, l.letter, std::move(mask));
}

// Answers an entry that was not added: 478 when the list is full, 696 when
// the mask is too long; a duplicate changes nothing and is not answered.
bool ChannelModeRun::added(MaskAdd outcome, int letter) {
  switch (outcome) {
    case MaskAdd::Added:
      return true;
    case MaskAdd::Duplicate:
      break;
    case MaskAdd::Full:
      sender.SendNumericf(ERR_BANLISTFULL, "%s %c :Channel list is full", target, letter);
      break;
    case MaskAdd::TooLong:
      sender.SendNumericf(ERR_INVALIDMODEPARAM, "%s %c * :Mask is too long (at most %d bytes)", target, letter,
                          kMaxMaskLength);
      break;
  }
  return false;
}

void ChannelModeRun::rankLetter(const RankLetter& r) {
  std::string_view nick = takeArg();
  if (!(cfg->Channels.AllowedModes.*r.allowed)) {
    sender.SendNumeric(ERR_UNKNOWNMODE, r.disabled);
    return;
  }
  if (!override && (r.rank == Rank::Owner || r.rank == Rank::Admin)) {
    unsigned ranks = channel.Ranks(sender);
    if (r.rank == Rank::Owner && !(ranks & RankBit(Rank::Owner)) && !sender.HasGodMode()) {
      sender.SendNumeric(ERR_CHANOPRIVSNEEDED, std::string(target) + " :You're not channel owner");
      return;
    }
    if (r.rank == Rank::Admin && !(ranks & (RankBit(Rank::Owner) | RankBit(Rank::Admin))) && !sender.HasGodMode()) {
      sender.SendNumeric(ERR_CHANOPRIVSNEEDED, std::string(target) + " :You need admin or owner privileges");
      return;
    }
  }
  auto member = sender.GetRegistry().GetClient(nick);
  if (!member) {
    SendNoSuchNick(sender, nick);
    return;
  }
  if (!channel.HasClient(*member)) {
    SendUserNotInChannel(sender, nick, target);
    return;
  }
  if (channel.HasRank(*member, r.rank) == plus) return;
  channel.SetRank(member, r.rank, plus);
  applied.Add(plus, r.letter, std::string(nick));
}

// A mode string of list queries only: nothing to add or remove.
bool isListQuery(const ParsedModes& modes) {
  return !modes.changes.empty() && modes.unknown.empty() &&
         std::all_of(modes.changes.begin(), modes.changes.end(), [](const ModeChange& m) {
           return !m.arg && IsModeLetter(kChannelModeLetters.lists, m.letter);
         });
}

// The channel branch of MODE, after the target was found to be a channel name.
void channelMode(Client& c, const Words& w) {
  std::string_view target = w[1];
  auto channel = c.GetRegistry().GetChannel(target);
  if (!channel) {
    SendNoSuchChannel(c, target);
    return;
  }
  if (!channel->HasClient(c)) {
    SendNotOnChannel(c, target);
    return;
  }
  if (w.size() == 2) {
    std::string modes = channel->GetModes();
    c.SendNumericf(RPL_CHANNELMODEIS, "%s %s", target, modes.empty() ? "+" : modes);
    c.SendNumericf(RPL_CREATIONTIME, "%s %d", target, UnixSeconds(channel->Created()));
    return;
  }
  ParsedModes modes = ParseModes(w[2], std::span(w).subspan(3), kChannelModeLetters);
  // "MODE #c b" (what clients send after joining) and its e and I forms
  // change nothing: any member may list.
  if (isListQuery(modes)) {
    applyChannelModes(c, *channel, target, modes, false);
    return;
  }
  if (!IsChannelOperator(*channel, c)) {
    SendChanOpPrivsNeeded(c, target);
    return;
  }
  if (!(channel->Ranks(c) & kChannelOperatorRanks))
    c.GetRegistry().sendSnomask(
        'o', Sprintf("GOD MODE: %s set modes on %s without operator privileges", c.Nick(), target));
  AppliedModes applied = applyChannelModes(c, *channel, target, modes, false);
  if (applied.Empty()) return;
  Relay(&c, Sprintf(":%s MODE %s %s", c.Prefix(), target, applied.Text())).FanOut(*channel, nullptr);
}

}  // namespace

AppliedModes applyChannelModes(Client& sender, Channel& channel, std::string_view target, const ParsedModes& modes,
                               bool override) {
  ChannelModeRun run{sender, channel, target, override, sender.GetConfig()};
  for (const auto& m : modes.changes) run.change(m);
  return std::move(run.applied);
}

// MODE <target> [<modes> [<args>...]]
void Client::handleMode(const Words& w) {
  if (IsChannelName(w[1]))
    channelMode(*this, w);
  else
    userMode(*this, w);
}

}  // namespace solvane
