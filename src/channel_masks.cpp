// Interim list operations and rank queries for MODE, with the interface of
// the channel branch's mask code. That branch's channel_masks.cpp (lists,
// matching, admission) replaces this file whole when it is merged.
#include "channel.h"
#include "util/unicode.h"

namespace solvane {
namespace {

void removeFirst(std::vector<std::string>& list, std::string_view mask) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == mask) {
      list.erase(it);
      return;
    }
  }
}

}  // namespace

void Channel::AddBan(std::string mask) {
  std::unique_lock lock(mu);
  banList.push_back(std::move(mask));
}
void Channel::RemoveBan(std::string_view mask) {
  std::unique_lock lock(mu);
  removeFirst(banList, mask);
}
std::vector<std::string> Channel::GetBans() const {
  std::shared_lock lock(mu);
  return banList;
}
void Channel::AddQuiet(std::string mask) {
  std::unique_lock lock(mu);
  quietList.push_back(std::move(mask));
}
void Channel::RemoveQuiet(std::string_view mask) {
  std::unique_lock lock(mu);
  removeFirst(quietList, mask);
}
std::vector<std::string> Channel::GetQuiets() const {
  std::shared_lock lock(mu);
  return quietList;
}
void Channel::AddException(std::string mask) {
  std::unique_lock lock(mu);
  exceptList.push_back(std::move(mask));
}
void Channel::RemoveException(std::string_view mask) {
  std::unique_lock lock(mu);
  removeFirst(exceptList, mask);
}
std::vector<std::string> Channel::GetExceptions() const {
  std::shared_lock lock(mu);
  return exceptList;
}
void Channel::AddInviteException(std::string mask) {
  std::unique_lock lock(mu);
  inviteList.push_back(std::move(mask));
}
void Channel::RemoveInviteException(std::string_view mask) {
  std::unique_lock lock(mu);
  removeFirst(inviteList, mask);
}
std::vector<std::string> Channel::GetInviteExceptions() const {
  std::shared_lock lock(mu);
  return inviteList;
}

unsigned Channel::Ranks(const Client& client) const {
  std::string key = ToLower(client.Nick());
  std::shared_lock lock(mu);
  unsigned ranks = 0;
  for (const auto& r : kRanks)
    if (rankMap(r.rank).count(key)) ranks |= RankBit(r.rank);
  return ranks;
}

bool IsChannelOperator(const Channel& channel, const Client& client) {
  // Ranks first: god mode may consult the operator-classes file.
  return (channel.Ranks(client) & kChannelOperatorRanks) != 0 || client.HasGodMode();
}

}  // namespace solvane
