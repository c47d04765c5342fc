#pragma once
// Channel: members, the five ranks, mode letters, key, limit, topic and the
// mask lists. Lock order: a channel's lock before any client's lock.
// Members are keyed by client identity, so a nick change touches no channel
// and a leave can never miss its entry.
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client.h"

namespace solvane {

enum class Rank { Owner, Admin, Operator, Halfop, Voice };

// Rank letters and symbols, highest first.
struct RankInfo {
  Rank rank;
  char letter;
  char symbol;
};
inline constexpr RankInfo kRanks[] = {
    {Rank::Owner, 'q', '~'},    {Rank::Admin, 'a', '&'}, {Rank::Operator, 'o', '@'},
    {Rank::Halfop, 'h', '%'},   {Rank::Voice, 'v', '+'},
};

using MemberList = std::vector<std::shared_ptr<Client>>;

// Bit (1 << rank) of a member's rank set.
constexpr unsigned RankBit(Rank rank) { return 1u << static_cast<unsigned>(rank); }
// Owner, operator and half-operator: the ranks that pass the
// channel-operator test and that quiets do not silence.
inline constexpr unsigned kChannelOperatorRanks = RankBit(Rank::Owner) | RankBit(Rank::Operator) | RankBit(Rank::Halfop);
// The symbols of a rank set, highest first ("" for none).
std::string RankSymbolsOf(unsigned ranks);

// One member and its rank set, read together under the channel's lock.
struct MemberRanks {
  std::shared_ptr<Client> client;
  unsigned ranks = 0;
};

// The longest entry a mask list takes: a whole nick!user@host mask with a
// 30-byte nick, a short user name and a 253-byte DNS host name still fits.
inline constexpr size_t kMaxMaskLength = 300;
// The size limit of a list that callers acting for no user add to.
inline constexpr size_t kUnboundedList = static_cast<size_t>(-1);

// A list entry as MODE lists it: who set it (nick!user@host; empty for the
// server itself) and when.
struct MaskEntry {
  std::string mask;
  std::string setBy;
  TimePoint setAt;
};

// What adding an entry to a mask list did. Only Added changes the list.
enum class MaskAdd { Added, Duplicate, Full, TooLong };

// Why a JOIN was or was not admitted; the checks run in this order. Gone:
// the client is marked disconnected (its cleanup may have run already), so
// it is never added; nobody is answered.
enum class AdmitResult { Ok, AlreadyMember, BadKey, Full, Banned, InviteOnly, Gone };

// What mask matching reads of a client, copied once through its accessors.
struct MaskSubject {
  std::string nick, user, host, realname, account;
  bool ssl = false;
  bool oper = false;
  std::string serverName;          // ~s
  const Registry* registry = nullptr;  // ~c and ~j look channels up here
  static MaskSubject Of(const Client& client);
  // nick!user@host with the real host: what plain masks are matched against.
  std::string MatchText() const;
};

// One ban, quiet or exception entry against a client: "~" starts an
// extended ban, anything else is a wildcard pattern for the match text.
bool matchesBanMask(std::string_view mask, const MaskSubject& subject);
bool matchesExtendedBan(std::string_view mask, const MaskSubject& subject);
// Some entry of the list matches (matchesBanMask).
bool anyBanMaskMatches(const std::vector<std::string>& masks, const MaskSubject& subject);

// One client's subject and the results of the ban and exception masks it
// was matched against, kept while one JOIN line tests it against many
// channels: a mask listed in several of them is matched once. A mask naming
// a channel (~c, ~j) is matched each time, since the JOIN itself changes
// memberships. At most kMaxEntries results are kept. The subject is read
// from the client at its first use. Used by one thread.
class MaskMatchCache {
 public:
  static constexpr size_t kMaxEntries = 1024;
  explicit MaskMatchCache(const Client& client) : client_(client) {}
  const MaskSubject& Subject();
  bool AnyMatches(const std::vector<std::string>& masks);

 private:
  bool matches(const std::string& mask);
  const Client& client_;
  std::optional<MaskSubject> subject_;
  std::unordered_map<std::string, bool> results_;
};

class Channel : public std::enable_shared_from_this<Channel> {
 public:
  // founderMode is channels.founder_mode of the configuration in force.
  static std::shared_ptr<Channel> NewChannel(std::string name);

  const std::string& Name() const { return name_; }
  std::string Topic() const;
  std::string TopicBy() const;
  TimePoint TopicTime() const;
  void SetTopic(std::string topic, std::string setBy);
  std::string Key() const;
  void SetKey(std::string key);
  int64_t Limit() const;
  void SetLimit(int64_t limit);
  bool HasMode(int letter) const;
  void SetMode(int letter, bool on);
  std::string GetModes() const;
  void SetFloodSettings(std::string v);
  void SetJoinThrottle(std::string v);
  std::string FloodSettings() const;
  std::string JoinThrottle() const;
  TimePoint Created() const { return created_; }

  // Membership. founderMode decides the first member's rank. A client
  // marked disconnected is not added.
  void AddClient(const std::shared_ptr<Client>& client, std::string_view founderMode);
  // JOIN's checks (key, limit, bans, invite-only) and the insertion under
  // one hold of the lock, so two joiners cannot both take the last place.
  // bypass (god mode) skips the checks. The mask lists are matched before
  // the lock is taken for writing; if they changed meanwhile they are
  // matched again. On admission joinLine (if any) is queued to the client
  // before the lock is released, so it precedes every line the channel
  // sends the new member.
  // cache (if any) holds the client's subject and earlier results.
  AdmitResult Admit(const std::shared_ptr<Client>& client, std::string_view key, bool bypass,
                    std::string_view founderMode, const SharedLine& joinLine = nullptr,
                    MaskMatchCache* cache = nullptr);
  // Removes the member and the channel from its set; returns how many
  // members are left (dropping an emptied channel is the caller's step).
  size_t RemoveClient(const std::shared_ptr<Client>& client);
  bool HasClient(const Client& client) const;
  // A member holds this nick (compared lower-cased); walks the members.
  bool HasNick(std::string_view nick) const;
  bool HasRank(const Client& client, Rank rank) const;
  void SetRank(const std::shared_ptr<Client>& client, Rank rank, bool on);
  bool IsOwner(const Client& c) const { return HasRank(c, Rank::Owner); }
  bool IsAdmin(const Client& c) const { return HasRank(c, Rank::Admin); }
  bool IsOperator(const Client& c) const { return HasRank(c, Rank::Operator); }
  bool IsHalfop(const Client& c) const { return HasRank(c, Rank::Halfop); }
  bool IsVoice(const Client& c) const { return HasRank(c, Rank::Voice); }
  // The member's rank set (RankBit) and its symbols, highest first.
  unsigned Ranks(const Client& client) const;
  std::string RankSymbols(const Client& client) const;
  // Every member with its ranks, under one hold of the lock.
  std::vector<MemberRanks> GetMemberRanks() const;
  // A snapshot of the members, shared until membership changes.
  std::shared_ptr<const MemberList> GetClients() const;
  size_t GetClientCount() const;

  // Mask lists and the tests built on them (channel_masks.cpp). The checks
  // copy a list under the lock and match after releasing it. An entry is
  // added unless it is listed already (same bytes), longer than
  // kMaxMaskLength, or the list holds limit entries (bans and quiets count
  // together against the ban list's size). Removal takes the first equal
  // entry and tells whether there was one.
  // Each entry keeps who set it and when.
  MaskAdd AddBan(std::string mask, size_t limit = kUnboundedList, std::string setBy = {});
  bool RemoveBan(std::string_view mask);
  std::vector<std::string> GetBans() const;
  MaskAdd AddQuiet(std::string mask, size_t limit = kUnboundedList, std::string setBy = {});
  bool RemoveQuiet(std::string_view mask);
  std::vector<std::string> GetQuiets() const;
  MaskAdd AddException(std::string mask, size_t limit = kUnboundedList, std::string setBy = {});
  bool RemoveException(std::string_view mask);
  std::vector<std::string> GetExceptions() const;
  MaskAdd AddInviteException(std::string mask, size_t limit = kUnboundedList, std::string setBy = {});
  bool RemoveInviteException(std::string_view mask);
  std::vector<std::string> GetInviteExceptions() const;
  // A list with its setters and times, in order: 'b' bans, 'q' quiets,
  // 'e' exceptions, 'I' invite exceptions.
  std::vector<MaskEntry> GetListEntries(char list) const;
  // Not banned when an exception matches; else banned when a ban matches.
  bool IsBanned(const Client& client) const;
  bool IsQuieted(const Client& client) const;
  // Some invite exception, as a plain pattern, matches the match text.
  bool IsInvited(const Client& client) const;
  // For a member: quieted members speak only as owner, operator or
  // half-operator; in a moderated channel only those and voices speak.
  bool CanSendMessage(const Client& client) const;


 private:
  // Guards everything below but name_ and created_. The mask lists are
  // ordered, without duplicates.
  mutable std::shared_mutex mu_;
  std::vector<std::string> banList_, quietList_, exceptList_, inviteList_;
  struct SetBy {
    std::string by;
    TimePoint at;
  };
  // Setter and time of each listed entry, keyed by list letter and mask.
  std::unordered_map<std::string, SetBy> setters_;
  explicit Channel(std::string name);
  struct Member {
    std::shared_ptr<Client> client;
    unsigned ranks = 0;  // RankBit set
  };
  using MemberMap = std::unordered_map<const Client*, Member>;
  // One mask list under the lock: append, remove the first equal entry, copy.
  // alsoCounted is the list that shares list's limit, if any.
  MaskAdd addMask(char letter, std::vector<std::string>& list, std::string mask, size_t limit, std::string setBy,
                  const std::vector<std::string>* alsoCounted = nullptr);
  bool removeMask(char letter, std::vector<std::string>& list, std::string_view mask);
  std::vector<std::string> copyMasks(const std::vector<std::string>& list) const;
  const std::vector<std::string>& listOf(char letter) const;  // under mu_
  // The rank set of a member (0 for none); the lock is held.
  unsigned ranksLocked(const Client& client) const;
  // Inserts under the held write lock (and queues joinLine to the client):
  // Ok, AlreadyMember, or Gone for a client marked disconnected.
  AdmitResult addClientLocked(const std::shared_ptr<Client>& client, std::string_view founderMode,
                       const SharedLine& joinLine = nullptr);

  const std::string name_;
  std::string topic_, topicBy_;
  TimePoint topicTime_{};
  MemberMap members_;
  LetterSet modes_;
  std::string key_;
  int64_t limit_ = 0;
  const TimePoint created_;
  std::string floodSettings_, joinThrottle_;
  mutable std::shared_ptr<const MemberList> snapshot_;
};

// The channel-operator test (TOPIC on +t, KICK, INVITE on +i, MODE): god
// mode, or owner, operator or half-operator rank; admin alone does not pass.
bool IsChannelOperator(const Channel& channel, const Client& client);

// Admits the client into channel, found or created under name (bypass, as
// for god mode and SAJOIN, skips the key, limit, ban and invite checks), and
// on admission sends the JOIN line to every member, then the topic and the
// names list to the client. If the registry dropped the channel meanwhile,
// the client ends up in the one now registered under name. A refusal
// (Gone included: a client marked disconnected is never added) is returned
// unanswered, and drops the channel if it is empty (one this JOIN created). The per-user channel limit is JOIN's own check, not this one's.
// cache as for Admit. (commands/channels.cpp)
AdmitResult JoinChannel(Client& client, std::shared_ptr<Channel> channel, std::string_view name,
                        std::string_view key, bool bypass, MaskMatchCache* cache = nullptr);

}  // namespace solvane
