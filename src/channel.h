#pragma once
// Channel: members, the five ranks, mode letters, key, limit, topic and the
// mask lists. Lock order: a channel's lock before any client's lock.
#include <memory>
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

// IsChannelName (util/text.h) is the channel-name test.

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

  // Membership. founderMode decides the first member's rank.
  void AddClient(const std::shared_ptr<Client>& client, std::string_view founderMode);
  void RemoveClient(const std::shared_ptr<Client>& client);
  bool HasClient(const Client& client) const;
  bool HasRank(const Client& client, Rank rank) const;
  void SetRank(const std::shared_ptr<Client>& client, Rank rank, bool on);
  bool IsOwner(const Client& c) const { return HasRank(c, Rank::Owner); }
  bool IsAdmin(const Client& c) const { return HasRank(c, Rank::Admin); }
  bool IsOperator(const Client& c) const { return HasRank(c, Rank::Operator); }
  bool IsHalfop(const Client& c) const { return HasRank(c, Rank::Halfop); }
  bool IsVoice(const Client& c) const { return HasRank(c, Rank::Voice); }
  // The member's rank symbols, highest first ("" for none).
  std::string RankSymbols(const Client& client) const;
  // A snapshot of the members, shared until membership changes.
  std::shared_ptr<const MemberList> GetClients() const;
  // The members holding the rank or a higher one, each once (STATUSMSG).
  MemberList MembersAtOrAbove(Rank lowest) const;
  size_t GetClientCount() const;
  void RenameMember(std::string_view oldNick, std::string_view newNick);

  // Sends to every member whose nick differs from the excluded client's.
  void Broadcast(std::string_view message, const Client* exclude) const;
  void BroadcastLine(const SharedLine& line, const Client* exclude) const;
  void BroadcastFrom(std::string_view source, std::string_view message, const Client* exclude) const;

  // Mask lists and the tests built on them (channel_masks.cpp). The checks
  // copy a list under the lock and match after releasing it.
  void AddBan(std::string mask);
  void RemoveBan(std::string_view mask);
  std::vector<std::string> GetBans() const;
  void AddQuiet(std::string mask);
  void RemoveQuiet(std::string_view mask);
  bool IsBanned(const Client& client) const;
  bool IsQuieted(const Client& client) const;
  bool IsInvited(const Client& client) const;
  bool CanSendMessage(const Client& client) const;

  std::vector<std::string> banList, quietList, exceptList, inviteList;
  mutable std::shared_mutex mu;

 private:
  explicit Channel(std::string name);
  using MemberMap = std::unordered_map<std::string, std::shared_ptr<Client>>;
  MemberMap& rankMap(Rank rank);
  const MemberMap& rankMap(Rank rank) const;

  const std::string name_;
  std::string topic_, topicBy_;
  TimePoint topicTime_{};
  MemberMap clients_, owners_, admins_, operators_, halfops_, voices_;
  LetterSet modes_;
  std::string key_;
  int64_t limit_ = 0;
  const TimePoint created_;
  std::string floodSettings_, joinThrottle_;
  mutable std::shared_ptr<const MemberList> snapshot_;
};

}  // namespace solvane
