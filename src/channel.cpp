/*
 * Keeps a channel's settings, members and ranks behind one reader/writer lock: getters copy values
 * out under a shared hold, setters take it exclusively. Joining and leaving update the member map
 * and call into the client's own channel set during the same hold, so the two sides change
 * together. A membership change also drops the cached member list, which the next GetClients call
 * rebuilds. Ranks are a bit set stored with the membership, so they vanish when the member leaves.
 */
#include "channel.h"

#include "util/unicode.h"

namespace solvane {

Channel::Channel(std::string name) : name_(std::move(name)), created_(Clock::now()) {}

std::shared_ptr<Channel> Channel::NewChannel(std::string name) {
  // The constructor is private, out of make_shared's reach. The object must be owned by a
  // shared_ptr because addClientLocked calls shared_from_this.
  return std::shared_ptr<Channel>(new Channel(std::move(name)));
}

std::string Channel::Topic() const {
  std::shared_lock lock(mu_);
  return topic_;
}
std::string Channel::TopicBy() const {
  std::shared_lock lock(mu_);
  return topicBy_;
}
TimePoint Channel::TopicTime() const {
  std::shared_lock lock(mu_);
  return topicTime_;
}
void Channel::SetTopic(std::string topic, std::string setBy) {
  std::unique_lock lock(mu_);
  topic_ = std::move(topic);
  topicBy_ = std::move(setBy);
  topicTime_ = Clock::now();
}
std::string Channel::Key() const {
  std::shared_lock lock(mu_);
  return key_;
}
void Channel::SetKey(std::string key) {
  std::unique_lock lock(mu_);
  key_ = std::move(key);
}
int64_t Channel::Limit() const {
  std::shared_lock lock(mu_);
  return limit_;
}
void Channel::SetLimit(int64_t limit) {
  std::unique_lock lock(mu_);
  limit_ = limit;
}
bool Channel::HasMode(int letter) const {
  std::shared_lock lock(mu_);
  return modes_.Has(letter);
}
void Channel::SetMode(int letter, bool on) {
  std::unique_lock lock(mu_);
  modes_.Set(letter, on);
}
std::string Channel::GetModes() const {
  std::shared_lock lock(mu_);
  // Built from modes_ alone; the key and limit are separate fields and do not appear here.
  if (modes_.Empty()) return "";
  return "+" + modes_.Letters();
}
void Channel::SetFloodSettings(std::string v) {
  std::unique_lock lock(mu_);
  floodSettings_ = std::move(v);
}
void Channel::SetJoinThrottle(std::string v) {
  std::unique_lock lock(mu_);
  joinThrottle_ = std::move(v);
}
std::string Channel::FloodSettings() const {
  std::shared_lock lock(mu_);
  return floodSettings_;
}
std::string Channel::JoinThrottle() const {
  std::shared_lock lock(mu_);
  return joinThrottle_;
}

AdmitResult Channel::addClientLocked(const std::shared_ptr<Client>& client, std::string_view founderMode,
                                     const SharedLine& joinLine) {
  if (members_.count(client.get())) return AdmitResult::AlreadyMember;
  // The client's set first: it refuses a client whose cleanup may already
  // have taken its channels to leave them, which would leave a member that
  // nothing removes.
  if (!client->AddChannel(shared_from_this(), name_)) return AdmitResult::Gone;
  // The map key is a bare address; the shared_ptr inside Member keeps the client alive, so the key
  // stays valid as long as the entry exists.
  auto it = members_.try_emplace(client.get(), Member{client}).first;
  snapshot_.reset();
  // Queued, not written, under the lock: no fan-out can reach the new
  // member before this line.
  if (joinLine) client->SendLine(joinLine);
  // A size of 1 right after the insertion means the channel was empty, so this client gets the
  // founder's rank. Any founderMode other than q, a, h or v gives operator; later members start
  // with no rank.
  if (members_.size() == 1) {
    Rank rank = Rank::Operator;
    if (founderMode == "q") rank = Rank::Owner;
    else if (founderMode == "a") rank = Rank::Admin;
    else if (founderMode == "h") rank = Rank::Halfop;
    else if (founderMode == "v") rank = Rank::Voice;
    it->second.ranks = RankBit(rank);
  }
  return AdmitResult::Ok;
}

void Channel::AddClient(const std::shared_ptr<Client>& client, std::string_view founderMode) {
  std::unique_lock lock(mu_);
  addClientLocked(client, founderMode);
}

size_t Channel::RemoveClient(const std::shared_ptr<Client>& client) {
  std::unique_lock lock(mu_);
  // Erasing a client that was no member returns 0 and keeps the snapshot, which is still accurate.
  if (members_.erase(client.get())) snapshot_.reset();
  client->RemoveChannel(*this);
  return members_.size();
}

bool Channel::HasClient(const Client& client) const {
  std::shared_lock lock(mu_);
  return members_.count(&client) > 0;
}

bool Channel::HasNick(std::string_view nick) const {
  // Lower-cased once, before locking, to keep the hold short.
  std::string key = ToLower(nick);
  std::shared_lock lock(mu_);
  for (const auto& [id, m] : members_)
    if (ToLower(m.client->Nick()) == key) return true;
  return false;
}

bool Channel::HasRank(const Client& client, Rank rank) const { return (Ranks(client) & RankBit(rank)) != 0; }

void Channel::SetRank(const std::shared_ptr<Client>& client, Rank rank, bool on) {
  std::unique_lock lock(mu_);
  // A rank is held only by a member: it leaves with the membership.
  auto it = members_.find(client.get());
  if (it == members_.end()) return;
  if (on)
    it->second.ranks |= RankBit(rank);
  else
    it->second.ranks &= ~RankBit(rank);
}

std::string RankSymbolsOf(unsigned ranks) {
  std::string out;
  // The order comes from kRanks, not from the bits: owner plus voice is 1 | 16 = 17 and gives
  // "~+".
  for (const auto& r : kRanks)
    if (ranks & RankBit(r.rank)) out.push_back(r.symbol);
  return out;
}

unsigned Channel::ranksLocked(const Client& client) const {
  auto it = members_.find(&client);
  return it == members_.end() ? 0 : it->second.ranks;
}

unsigned Channel::Ranks(const Client& client) const {
  // Takes the lock itself, as do HasRank and RankSymbols through it. Code already holding mu_ must
  // use ranksLocked, since shared_mutex is not recursive.
  std::shared_lock lock(mu_);
  return ranksLocked(client);
}

std::string Channel::RankSymbols(const Client& client) const { return RankSymbolsOf(Ranks(client)); }

bool IsChannelOperator(const Channel& channel, const Client& client) {
  // Ranks first: god mode may consult the operator-classes file.
  return (channel.Ranks(client) & kChannelOperatorRanks) != 0 || client.HasGodMode();
}

std::vector<MemberRanks> Channel::GetMemberRanks() const {
  std::vector<MemberRanks> out;
  std::shared_lock lock(mu_);
  out.reserve(members_.size());
  for (const auto& [id, m] : members_) out.push_back({m.client, m.ranks});
  return out;
}

std::shared_ptr<const MemberList> Channel::GetClients() const {
  {
    std::shared_lock lock(mu_);
    if (snapshot_) return snapshot_;
  }
  // A shared hold cannot be upgraded, so it is released first. Another thread may build the list
  // in that gap, hence the second test under the exclusive lock.
  std::unique_lock lock(mu_);
  if (!snapshot_) {
    auto list = std::make_shared<MemberList>();
    list->reserve(members_.size());
    for (const auto& [id, m] : members_) list->push_back(m.client);
    // Once stored, a list is not modified: membership changes reset the pointer instead, so
    // callers can walk their copy without the lock, though it may be out of date.
    snapshot_ = std::move(list);
  }
  return snapshot_;
}

size_t Channel::GetClientCount() const {
  std::shared_lock lock(mu_);
  return members_.size();
}

}  // namespace solvane
