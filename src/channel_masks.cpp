// Ban, quiet, exception and invite-exception lists; mask and extended-ban
// matching; the admission checks of JOIN and the speaking test.
//
// Lock order: an extended ban of type c or j looks another channel up in
// the registry and takes that channel's lock, and the registry lock
// comes before channel locks. So every test copies what it needs under this
// channel's lock, releases it, and only then matches.
#include <algorithm>
#include <optional>

#include "channel.h"
#include "config.h"
#include "registry.h"
#include "util/text.h"
#include "util/unicode.h"
#include "util/wildcard.h"

namespace solvane {
namespace {

// Compares exactly, with no case folding. Erasing one entry is enough because addMask refuses
// duplicates.
bool removeFirst(std::vector<std::string>& list, std::string_view mask) {
  auto it = std::find(list.begin(), list.end(), mask);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

// Entries are plain wildcard patterns here, with no extended-ban types. An empty list matches
// nothing.
bool anyPatternMatches(const std::vector<std::string>& patterns, const std::string& text) {
  for (const auto& p : patterns)
    if (matchWildcard(p, text)) return true;
  return false;
}

// ~c:#name and ~j:#name: a member of that registered channel.
bool inChannel(const std::string& name, const MaskSubject& s) {
  // A name without a leading '#' or a subject without a registry matches nobody, so a malformed
  // mask never reaches the lookup.
  if (name.empty() || name.front() != '#' || !s.registry) return false;
  auto channel = s.registry->GetChannel(name);
  // The subject holds copied strings and not the client, so the client is found again by nick.
  // When the channel does not exist, member stays null and the last line returns false without
  // touching channel.
  auto member = channel ? s.registry->GetClient(s.nick) : nullptr;
  return member && channel->HasClient(*member);
}

}  // namespace

// ---- matching -----------------------------------------------------------------

MaskSubject MaskSubject::Of(const Client& client) {
  // Takes a copy of everything a mask can ask about, so matching afterwards needs no client lock.
  // Each getter locks for itself. Without a config serverName stays empty, and ~s is then matched
  // against an empty string.
  MaskSubject s;
  s.nick = client.Nick();
  s.user = client.User();
  s.host = client.Host();
  s.realname = client.Realname();
  s.account = client.Account();
  s.ssl = client.IsSSL();
  s.oper = client.IsOper();
  s.registry = &client.GetRegistry();
  if (auto cfg = client.GetConfig()) s.serverName = cfg->Server.Name;
  return s;
}

std::string MaskSubject::MatchText() const { return nick + "!" + user + "@" + host; }

namespace {

// MatchText in a buffer each thread reuses: a list of masks is matched
// against it one after another, with no copy made for each.
const std::string& matchTextOf(const MaskSubject& s) {
  // The next call on the same thread overwrites the text, so the returned reference is to be used
  // at once and not stored.
  thread_local std::string text;
  text.assign(s.nick).append(1, '!').append(s.user).append(1, '@').append(s.host);
  return text;
}

}  // namespace

// Accepts two spellings: "~a:bob" and "~a bob" both give type "a" and parameter "bob". Whatever
// cannot be parsed matches nobody, so a malformed entry neither bans nor exempts.
bool matchesExtendedBan(std::string_view mask, const MaskSubject& s) {
  if (mask.size() < 2 || mask.front() != '~') return false;
  std::string_view rest = mask.substr(1);
  std::string_view type;
  std::string param;
  size_t colon = rest.find(':');
  // Only the first colon splits, so "~r:x:y" has the parameter "x:y". A mask that contains a colon
  // takes this branch even if it has spaces too.
  if (colon != std::string_view::npos) {
    type = rest.substr(0, colon);
    param = std::string(rest.substr(colon + 1));
  } else {
    Words words = SplitFields(rest);
    if (words.empty()) return false;
    type = words[0];
    param = JoinWords(words, 1);
  }
  // Types are one letter long: "~ab:x" and "~:x" both stop here.
  if (type.size() != 1) return false;
  bool has = !param.empty();
  switch (type.front()) {
    // With a parameter the account must be equal, wildcards not applied. Bare ~a matches users
    // without an account, the same as ~R.
    case 'a': return has ? s.account == param : s.account.empty();
    case 'R': return s.account.empty();
    case 'Z': return s.ssl;
    case 'z': return !s.ssl;
    case 'o': return s.oper;
    case 'c':
    case 'j': return inChannel(param, s);
    // From here to ~s a missing parameter matches nobody; has keeps an empty pattern away from the
    // matcher.
    case 'h':
    case 'i': return has && matchWildcard(param, s.host);
    case 'u': return has && matchWildcard(param, s.user);
    case 'r': return has && matchWildcard(param, s.realname);
    case 'n': return has && matchWildcard(param, s.nick);
    case 's': return has && matchWildcard(param, s.serverName);
    // Here a missing parameter means everyone. Otherwise the parameter is an ordinary
    // nick!user@host mask.
    case 'q':
    case 'm': return !has || matchWildcard(param, matchTextOf(s));
    default: return false;
  }
}

bool matchesBanMask(std::string_view mask, const MaskSubject& s) {
  // A leading '~' selects the extended form for good; such a mask is not tried as a wildcard when
  // its type is unknown.
  if (!mask.empty() && mask.front() == '~') return matchesExtendedBan(mask, s);
  return matchWildcard(mask, matchTextOf(s));
}

bool anyBanMaskMatches(const std::vector<std::string>& masks, const MaskSubject& s) {
  for (const auto& m : masks)
    if (matchesBanMask(m, s)) return true;
  return false;
}

// Built on first use and then kept, so a nick, host or account change during the cache's lifetime
// is not seen. Keep a cache only as long as its results may stay fixed.
const MaskSubject& MaskMatchCache::Subject() {
  if (!subject_) subject_ = MaskSubject::Of(client_);
  return *subject_;
}

bool MaskMatchCache::matches(const std::string& mask) {
  // ~c:#x, ~j:#x and their spaced forms.
  bool namesChannel = mask.size() > 1 && mask[0] == '~' && (mask[1] == 'c' || mask[1] == 'j');
  // Membership of another channel can change while the cache lives, so these masks are evaluated
  // afresh each time.
  if (namesChannel) return matchesBanMask(mask, Subject());
  auto it = results_.find(mask);
  if (it != results_.end()) return it->second;
  bool result = matchesBanMask(mask, Subject());
  // Once full, the cache evicts nothing: further masks are still matched correctly, just not
  // remembered.
  if (results_.size() < kMaxEntries) results_.emplace(mask, result);
  return result;
}

bool MaskMatchCache::AnyMatches(const std::vector<std::string>& masks) {
  for (const auto& m : masks)
    if (matches(m)) return true;
  return false;
}

// ---- list operations ------------------------------------------------------------

namespace {

// The letter in front keeps lists apart in the one setters_ map: mask "x!*@*" is stored as
// "bx!*@*" for a ban and "qx!*@*" for a quiet, each with its own setter.
std::string setterKey(char letter, std::string_view mask) {
  std::string key(1, letter);
  key += mask;
  return key;
}

}  // namespace

MaskAdd Channel::addMask(char letter, std::vector<std::string>& list, std::string mask, size_t limit,
                         std::string setBy, const std::vector<std::string>* alsoCounted) {
  if (mask.size() > kMaxMaskLength) return MaskAdd::TooLong;
  std::unique_lock lock(mu_);
  // Tested before the limit, so adding a mask again to a full list reports Duplicate and not Full.
  if (std::find(list.begin(), list.end(), mask) != list.end()) return MaskAdd::Duplicate;
  // alsoCounted makes two lists share one limit. With a limit of 100, 60 bans and 40 quiets give
  // 100 >= 100, so neither list takes another entry. A limit of 0 refuses every new mask.
  if (list.size() + (alsoCounted ? alsoCounted->size() : 0) >= limit) return MaskAdd::Full;
  // The key is built from mask, so this has to come before mask is moved into the list.
  setters_[setterKey(letter, mask)] = SetBy{std::move(setBy), Clock::now()};
  list.push_back(std::move(mask));
  return MaskAdd::Added;
}
bool Channel::removeMask(char letter, std::vector<std::string>& list, std::string_view mask) {
  std::unique_lock lock(mu_);
  if (!removeFirst(list, mask)) return false;
  // The setter record goes under the same lock as the mask, so GetListEntries does not see one
  // without the other.
  setters_.erase(setterKey(letter, mask));
  return true;
}
std::vector<std::string> Channel::copyMasks(const std::vector<std::string>& list) const {
  std::shared_lock lock(mu_);
  return list;
}

const std::vector<std::string>& Channel::listOf(char letter) const {
  switch (letter) {
    case 'q': return quietList_;
    case 'e': return exceptList_;
    case 'I': return inviteList_;
    default: return banList_;
  }
}

std::vector<MaskEntry> Channel::GetListEntries(char letter) const {
  std::vector<MaskEntry> out;
  std::shared_lock lock(mu_);
  const auto& list = listOf(letter);
  out.reserve(list.size());
  for (const auto& mask : list) {
    auto it = setters_.find(setterKey(letter, mask));
    // A mask without a setter record is still listed, with an empty setter and a default time.
    if (it == setters_.end())
      out.push_back({mask, {}, {}});
    else
      out.push_back({mask, it->second.by, it->second.at});
  }
  return out;
}

MaskAdd Channel::AddBan(std::string mask, size_t limit, std::string setBy) {
  return addMask('b', banList_, std::move(mask), limit, std::move(setBy), &quietList_);
}
bool Channel::RemoveBan(std::string_view mask) { return removeMask('b', banList_, mask); }
std::vector<std::string> Channel::GetBans() const { return copyMasks(banList_); }
MaskAdd Channel::AddQuiet(std::string mask, size_t limit, std::string setBy) {
  return addMask('q', quietList_, std::move(mask), limit, std::move(setBy), &banList_);
}
bool Channel::RemoveQuiet(std::string_view mask) { return removeMask('q', quietList_, mask); }
std::vector<std::string> Channel::GetQuiets() const { return copyMasks(quietList_); }
MaskAdd Channel::AddException(std::string mask, size_t limit, std::string setBy) {
  return addMask('e', exceptList_, std::move(mask), limit, std::move(setBy));
}
bool Channel::RemoveException(std::string_view mask) { return removeMask('e', exceptList_, mask); }
std::vector<std::string> Channel::GetExceptions() const { return copyMasks(exceptList_); }
MaskAdd Channel::AddInviteException(std::string mask, size_t limit, std::string setBy) {
  return addMask('I', inviteList_, std::move(mask), limit, std::move(setBy));
}
bool Channel::RemoveInviteException(std::string_view mask) { return removeMask('I', inviteList_, mask); }
std::vector<std::string> Channel::GetInviteExceptions() const { return copyMasks(inviteList_); }

// ---- tests ------------------------------------------------------------------------

bool Channel::IsBanned(const Client& client) const {
  std::vector<std::string> bans, excepts;
  {
    std::shared_lock lock(mu_);
    // With no bans the exceptions are irrelevant, and the client is not read at all.
    if (banList_.empty()) return false;
    bans = banList_;
    excepts = exceptList_;
  }
  auto s = MaskSubject::Of(client);
  // One matching exception overrides every ban, so exceptions are tried first and can end the
  // test.
  return !anyBanMaskMatches(excepts, s) && anyBanMaskMatches(bans, s);
}

bool Channel::IsQuieted(const Client& client) const {
  std::vector<std::string> quiets;
  {
    std::shared_lock lock(mu_);
    if (quietList_.empty()) return false;
    quiets = quietList_;
  }
  return anyBanMaskMatches(quiets, MaskSubject::Of(client));
}

bool Channel::IsInvited(const Client& client) const {
  std::vector<std::string> invites;
  {
    std::shared_lock lock(mu_);
    if (inviteList_.empty()) return false;
    invites = inviteList_;
  }
  return anyPatternMatches(invites, MaskSubject::Of(client).MatchText());
}

bool Channel::CanSendMessage(const Client& client) const {
  // Voice is enough to speak in a moderated channel, but it does not lift a quiet: only the
  // operator ranks do.
  constexpr unsigned kModerated = kChannelOperatorRanks | RankBit(Rank::Voice);
  std::vector<std::string> quiets;
  unsigned ranks;
  bool moderated;
  {
    std::shared_lock lock(mu_);
    ranks = ranksLocked(client);
    moderated = modes_.Has('m');
    // For operators the copy stays empty, which skips both the matching and the reading of the
    // client below.
    if (!(ranks & kChannelOperatorRanks)) quiets = quietList_;
  }
  if (!quiets.empty() && anyBanMaskMatches(quiets, MaskSubject::Of(client))) return false;
  if (moderated) return (ranks & kModerated) != 0;
  return true;
}

// Lists are copied under a shared lock, matched with no lock held, then compared again under the
// exclusive lock in which the client is added. No change to the lists or to +i can therefore slip
// between the decision and the join. With bypass none of the checks run.
AdmitResult Channel::Admit(const std::shared_ptr<Client>& client, std::string_view key, bool bypass,
                           std::string_view founderMode, const SharedLine& joinLine, MaskMatchCache* cache) {
  if (bypass) {
    std::unique_lock lock(mu_);
    return addClientLocked(client, founderMode, joinLine);
  }
  MaskMatchCache own(*client);  // the subject is read only when some list is set
  // A caller's cache lets one client's results be reused across several calls; otherwise the local
  // one serves this call, retries included.
  if (!cache) cache = &own;
  std::vector<std::string> bans, excepts, invites;
  for (;;) {
    bool inviteOnly;
    {
      std::shared_lock lock(mu_);
      bans = banList_;
      excepts = exceptList_;
      inviteOnly = modes_.Has('i');
      // Invite exceptions only decide an unbanned JOIN to a +i channel.
      if (inviteOnly)
        invites = inviteList_;
      else
        invites.clear();
    }
    // Exceptions are matched only after some ban has matched, so a join that hits no ban skips
    // them.
    bool banned = !bans.empty() && cache->AnyMatches(bans) && !cache->AnyMatches(excepts);
    bool inviteMatch = !banned && !invites.empty() && anyPatternMatches(invites, matchTextOf(cache->Subject()));
    // Declared inside the loop body, so continue releases the lock before the next pass takes it
    // shared.
    std::unique_lock lock(mu_);
    // A list or +i changed while they were matched: match the new ones.
    if (banList_ != bans || exceptList_ != excepts || modes_.Has('i') != inviteOnly ||
        (inviteOnly && inviteList_ != invites))
      continue;
    // The order decides which refusal is reported: a banned client with a wrong key gets BadKey,
    // not Banned.
    if (members_.count(client.get())) return AdmitResult::AlreadyMember;
    if (modes_.Has('k') && key != key_) return AdmitResult::BadKey;
    // The newcomer is not counted yet: with a limit of 5, four members admit one more and five
    // give Full. The cast keeps the comparison signed.
    if (modes_.Has('l') && static_cast<int64_t>(members_.size()) >= limit_) return AdmitResult::Full;
    if (banned) return AdmitResult::Banned;
    // Lock order channel, then client: the invitation is read under ours.
    if (modes_.Has('i') && !inviteMatch && !client->IsInvitedTo(*this)) return AdmitResult::InviteOnly;
    return addClientLocked(client, founderMode, joinLine);
  }
}

}  // namespace solvane
