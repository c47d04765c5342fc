/*
 * Keeps the server's shared tables under one lock, mu_: clients by ID and by folded nick, channels
 * by lower-case name, operators, and the watchers of nicks. A client enters through AddClient,
 * takes its nick with ClaimNick and leaves through RemoveClient; the nick, operator and watcher
 * tables accept only a client that is still listed in clients_. The operator and watcher tables
 * hold raw pointers, so an entry has to go before its client does. Messages are sent after mu_ is
 * released, to shared pointers gathered while it was held.
 */
#include "registry.h"

#include <algorithm>
#include <chrono>

#include "channel.h"
#include "client.h"
#include "config.h"
#include "net/fanout.h"
#include "numerics.h"
#include "relay.h"
#include "util/log.h"
#include "util/unicode.h"

namespace solvane {

Registry::Registry(ConfigSource config) : config_(std::move(config)) {
  auto cfg = config_();
  // A negative limit is raised to 0 first: cast to size_t it would become a huge number and the
  // reserve would throw.
  clients_.reserve(static_cast<size_t>(std::max<int64_t>(cfg->Limits.MaxClients, 0)));
  nickIndex_.reserve(static_cast<size_t>(std::max<int64_t>(cfg->Limits.MaxClients, 0)));
  channels_.reserve(static_cast<size_t>(std::max<int64_t>(cfg->Limits.MaxChannels, 0)));
}

// The caller holds mu_. The pointer is compared as well as the ID, because a client that was
// refused may carry an ID under which another one is listed.
bool Registry::listedLocked(const std::shared_ptr<Client>& client) const {
  auto it = clients_.find(client->ClientID());
  return it != clients_.end() && it->second == client;
}

// ---- clients ----------------------------------------------------------------

void Registry::AddClient(const std::shared_ptr<Client>& client) {
  if (!client) {
    Logf("Attempted to add nil client");
    return;
  }
  auto cfg = config_();
  std::unique_lock lock(mu_);
  if (!client->HasConnection()) {
    Logf("Attempted to add client with nil connection");
    return;
  }
  // With a limit of 2 the third client is refused, and with 0 every client is. The size is checked
  // under the same exclusive lock as the insertion, so simultaneous arrivals cannot pass the limit
  // together.
  if (static_cast<int64_t>(clients_.size()) >= cfg->Limits.MaxClients) {
    lock.unlock();  // the refusal is written outside the registry's lock
    Logf("Server full, rejecting client from %s", client->getClientInfo());
    client->SendMessage("ERROR :Server full");
    client->Close();
    return;
  }
  // The ID must be final before the insertion below, because RemoveClient and listedLocked find
  // the client by the ID it reports. For host h, second 1700000000 and 3 clients, the first
  // replacement tried is h_1700000000_3, then h_1700000000_4 if that is taken too.
  std::string id = client->ClientID();
  if (clients_.count(id)) {
    Logf("Duplicate client ID detected: %s, generating new ID", id);
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
    // The replacement is checked too: overwriting a live entry would lose
    // that client from the registry.
    for (size_t n = clients_.size(); clients_.count(id); ++n) id = Sprintf("%s_%d_%d", client->Host(), secs, n);
    client->SetClientID(id);
  }
  clients_.emplace(id, client);
  // Compare and store are two steps, but both run under the exclusive lock, so one addition cannot
  // overwrite a higher peak set by another.
  if (static_cast<int64_t>(clients_.size()) > peakClients_.load()) peakClients_ = static_cast<int64_t>(clients_.size());
  Logf("Added client %s (total clients: %d/%d)", client->getClientInfo(), clients_.size(), cfg->Limits.MaxClients);
}

void Registry::RemoveClient(const std::shared_ptr<Client>& client) {
  bool heldNick = false;
  {
    std::unique_lock lock(mu_);
    auto it = clients_.find(client->ClientID());
    // Both erasures check that the entry is this client's own; the same ID or nick may belong to
    // somebody else, who must stay listed.
    if (it != clients_.end() && it->second == client) clients_.erase(it);
    auto nit = nickIndex_.find(FoldCase(client->Nick()));
    if (nit != nickIndex_.end() && nit->second == client) {
      nickIndex_.erase(nit);
      heldNick = true;
    }
    // sendSnomask calls through these raw pointers, so the entry goes under the same lock that
    // takes the client out of clients_.
    opers_.erase(client.get());
  }
  // Out of clients_ now, so addMonitor can no longer put it back.
  removeMonitors(*client, client->monitorEntries());
  // The notices below lock mu_ themselves, so they have to come after the block that held it.
  if (client->IsRegistered()) {
    // Only the first removal finds the nick held, so watchers hear it once.
    if (heldNick) {
      notifyWatchers(client->Nick(), false, "");
      RememberNick(*client, client->Nick());
    }
    sendSnomask('c', Sprintf("Client disconnect: %s (%s@%s)", client->Nick(), client->User(), client->Host()));
  }
}

// The nick is passed separately, so an entry can record a name other than the client's present
// one; the remaining fields are read at the time of the call.
void Registry::RememberNick(const Client& client, std::string nick) {
  whowas_.Add({std::move(nick), client.User(), client.Host(), client.Realname(), Clock::now()});
}

std::shared_ptr<Client> Registry::GetClient(std::string_view nick) const {
  std::string key = FoldCase(nick);
  std::shared_lock lock(mu_);
  auto it = nickIndex_.find(key);
  return it == nickIndex_.end() ? nullptr : it->second;
}

// The answer can be out of date as soon as the lock is released. To take a nick, rely on the
// result of ClaimNick, which checks and claims in one step.
bool Registry::IsNickInUse(std::string_view nick) const { return GetClient(nick) != nullptr; }

// Returns a copy whose pointers keep the clients alive, so the caller can walk it without the lock
// while others connect or leave.
std::unordered_map<std::string, std::shared_ptr<Client>> Registry::GetClients() const {
  std::shared_lock lock(mu_);
  return clients_;
}

std::vector<std::string> Registry::GetClientIDs() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> ids;
  ids.reserve(clients_.size());
  for (const auto& [id, c] : clients_) ids.push_back(id);
  return ids;
}

std::shared_ptr<Client> Registry::GetClientByID(const std::string& id) const {
  std::shared_lock lock(mu_);
  auto it = clients_.find(id);
  return it == clients_.end() ? nullptr : it->second;
}

size_t Registry::ClientCount() const {
  std::shared_lock lock(mu_);
  return clients_.size();
}

// Check and claim happen under one exclusive lock, so two clients cannot both win a nick. On InUse
// neither the index nor the client has changed.
ClaimResult Registry::ClaimNick(const std::shared_ptr<Client>& client, const std::string& nick) {
  std::string key = FoldCase(nick);
  std::unique_lock lock(mu_);
  auto it = nickIndex_.find(key);
  if (it != nickIndex_.end() && it->second != client) return ClaimResult::InUse;
  std::string oldNick = client->Nick();
  std::string oldKey = FoldCase(oldNick);
  // Going from Bob to bob keeps the same key, so there is no old entry to release and only the
  // displayed nick changes.
  if (oldKey != key) {
    auto old = nickIndex_.find(oldKey);
    if (old != nickIndex_.end() && old->second == client) nickIndex_.erase(old);
  }
  // A client refused by AddClient never enters the index.
  bool listed = listedLocked(client);
  if (listed) nickIndex_[key] = client;
  // Set under the lock, so that the index and the client's own nick change together. A client that
  // is not listed gets its nick too, and the result is still Ok.
  client->setNickField(nick);
  // A registered client that really changes its nick leaves one monitored
  // name and takes another; a change of letter case only is no change.
  bool announce = listed && oldKey != key && client->IsRegistered();
  // notifyWatchers locks mu_ again, so the lock must be free by then. The prefix sent to watchers
  // is read after the nick was set.
  lock.unlock();
  if (announce) {
    notifyWatchers(oldNick, false, "");
    notifyWatchers(nick, true, client->Prefix());
  }
  return ClaimResult::Ok;
}

Registry::Counts Registry::GetCounts() const {
  std::shared_lock lock(mu_);
  return Counts{static_cast<int64_t>(clients_.size()), static_cast<int64_t>(opers_.size()),
                static_cast<int64_t>(channels_.size())};
}

// Walks every client and channel with the shared lock held, so the methods called on them must not
// call back into a registry method that locks mu_. A user in three channels adds 3 to
// channelUsers.
Registry::Statistics Registry::GetStatistics() const {
  Statistics s;
  std::shared_lock lock(mu_);
  for (const auto& [id, c] : clients_) {
    if (c->IsRegistered()) ++s.registered;
    if (c->IsOper()) ++s.opers;
    if (c->IsSSL()) ++s.ssl;
    if (!c->HealthCheck().first) ++s.unhealthy;
  }
  for (const auto& [name, ch] : channels_) s.channelUsers += static_cast<int64_t>(ch->GetClientCount());
  s.clients = static_cast<int64_t>(clients_.size());
  s.channels = static_cast<int64_t>(channels_.size());
  return s;
}

// ---- channels ---------------------------------------------------------------

void Registry::ApplyDefaultModes(Channel& channel, const Config& cfg) {
  const std::string& modes = cfg.Channels.DefaultModes;
  size_t i = 0;
  while (i < modes.size()) {
    // DecodeRune moves i past the character it returns. "+nt" thus skips the plus sign and sets n,
    // then t.
    int cp = DecodeRune(modes, i);
    if (cp != '+') channel.SetMode(cp, true);
  }
}

std::shared_ptr<Channel> Registry::GetChannel(std::string_view name) const {
  // Channel keys are made with ToLower and nick keys with FoldCase; the two must not be mixed, or
  // entries would be missed.
  std::string key = ToLower(name);
  std::shared_lock lock(mu_);
  auto it = channels_.find(key);
  return it == channels_.end() ? nullptr : it->second;
}

std::shared_ptr<Channel> Registry::GetOrCreateChannel(std::string_view name) {
  std::string key = ToLower(name);
  {
    // Most JOINs find the channel: a shared lock, and no configuration.
    std::shared_lock lock(mu_);
    auto it = channels_.find(key);
    if (it != channels_.end()) return it->second;
  }
  auto cfg = config_();
  std::unique_lock lock(mu_);
  // Another thread may have created the channel between the two locks. Without this second look,
  // emplace would keep that one and the caller would get a channel that is not in the map.
  auto it = channels_.find(key);
  if (it != channels_.end()) return it->second;
  auto channel = Channel::NewChannel(std::string(name));
  // Modes are set before the channel is inserted, so nobody can find it without its defaults.
  ApplyDefaultModes(*channel, *cfg);
  channels_.emplace(std::move(key), channel);
  return channel;
}

// Erases the entry whether or not the channel has members; whoever still holds a pointer keeps the
// object. An unknown name does nothing.
void Registry::RemoveChannel(std::string_view name) {
  std::string key = ToLower(name);
  std::unique_lock lock(mu_);
  channels_.erase(key);
}

void Registry::RemoveChannelIfEmpty(const std::shared_ptr<Channel>& channel) {
  std::string key = ToLower(channel->Name());
  std::unique_lock lock(mu_);
  // The name may by now belong to a newer channel, hence the comparison with the pointer before
  // erasing.
  auto it = channels_.find(key);
  // The count is read under the registry lock, so a concurrent JOIN either
  // found the channel before this (and is counted) or creates a new one.
  if (it != channels_.end() && it->second == channel && channel->GetClientCount() == 0) channels_.erase(it);
}

void Registry::LeaveChannel(const std::shared_ptr<Channel>& channel, const std::shared_ptr<Client>& client) {
  // The count returned here can be stale once the call ends, so it only prompts the removal, which
  // counts again under the registry lock.
  if (channel->RemoveClient(client) == 0) RemoveChannelIfEmpty(channel);
}

std::unordered_map<std::string, std::shared_ptr<Channel>> Registry::GetChannels() const {
  std::shared_lock lock(mu_);
  return channels_;
}

void Registry::removeFromChannels(const std::shared_ptr<Client>& client) {
  // A copy of the list, so leaving the channels one by one does not disturb the loop below.
  auto channels = client->GetChannels();
  if (channels.empty()) return;
  // The QUIT is relayed while the client is still a member of its channels. A client that never
  // registered leaves them without one.
  if (client->IsRegistered()) {
    std::string reason = client->QuitReason();
    if (reason.empty()) reason = "Connection closed";
    Relay(client.get(), Sprintf(":%s QUIT :%s", client->Prefix(), reason)).ToPeers(*client);
  }
  for (const auto& [key, channel] : channels) LeaveChannel(channel, client);
}

// ---- operators and server notices ------------------------------------------

void Registry::noteOper(const std::shared_ptr<Client>& client, bool isOper) {
  std::unique_lock lock(mu_);
  // Only a listed client is added, so every pointer in opers_ refers to an object that clients_
  // keeps alive. Removal needs no such check.
  if (isOper && listedLocked(client))
    opers_.insert(client.get());
  else if (!isOper)
    opers_.erase(client.get());
}

void Registry::sendSnomask(int letter, std::string_view text) {
  std::vector<std::shared_ptr<Client>> recipients;
  {
    std::shared_lock lock(mu_);
    // Each raw pointer becomes a shared one while the lock is held; after that a disconnect cannot
    // free the recipient before it is written to.
    for (Client* c : opers_)
      if (c->HasSnomask(letter)) recipients.push_back(c->shared_from_this());
  }
  // Every connect and disconnect comes here: most find no operator to tell.
  if (recipients.empty()) return;
  auto cfg = config_();
  // Operator status is tested again, as it may have been lost since the lock was released.
  for (const auto& c : recipients)
    if (c->IsOper()) c->SendMessage(Sprintf(":%s NOTICE %s :*** %s", cfg->Server.Name, c->Nick(), text));
}

// Takes in every listed client, registered or not. The pointers are copied so that the fan-out
// runs without the lock.
void Registry::SendToEveryClient(Relay& line) const {
  std::vector<std::shared_ptr<Client>> recipients;
  {
    std::shared_lock lock(mu_);
    recipients.reserve(clients_.size());
    for (const auto& [id, c] : clients_) recipients.push_back(c);
  }
  line.FanOut(recipients, nullptr);
}

// ---- MONITOR ----------------------------------------------------------------

void Registry::addMonitor(const std::shared_ptr<Client>& watcher, std::string_view nick) {
  // Folded just as in Watchers, so that an entry matches the nick in any letter case.
  std::string key = FoldCase(nick);
  std::unique_lock lock(mu_);
  // A client already removed from the registry must not come back through
  // the index: nothing would take it out again.
  if (listedLocked(watcher)) monitors_.Add(std::move(key), watcher.get());
}

void Registry::removeMonitor(Client& watcher, std::string_view nick) {
  std::string key = FoldCase(nick);
  std::unique_lock lock(mu_);
  monitors_.Remove(key, &watcher);
}

void Registry::removeMonitors(Client& watcher, const std::vector<std::string>& nicks) {
  if (nicks.empty()) return;
  std::vector<std::string> keys;
  keys.reserve(nicks.size());
  // All keys are folded before locking, so the exclusive lock is taken once for the whole list and
  // held only for the removals.
  for (const auto& n : nicks) keys.push_back(FoldCase(n));
  std::unique_lock lock(mu_);
  for (const auto& key : keys) monitors_.RemoveAll(key, &watcher);
}

std::vector<std::shared_ptr<Client>> Registry::Watchers(std::string_view nick) const {
  std::string key = FoldCase(nick);
  std::vector<std::shared_ptr<Client>> watchers;
  std::shared_lock lock(mu_);
  monitors_.AppendWatchers(key, watchers);
  return watchers;
}

// Call without holding mu_, which Watchers locks. The mask is used only when online is true: bob
// going offline gives ":bob", so callers pass an empty mask then.
void Registry::notifyWatchers(std::string_view nick, bool online, std::string_view mask) {
  auto watchers = Watchers(nick);
  if (watchers.empty()) return;
  std::string text = Sprintf(":%s", online ? mask : nick);
  for (const auto& w : watchers) w->SendNumeric(online ? RPL_MONONLINE : RPL_MONOFFLINE, text);
}

// ---- stop -------------------------------------------------------------------

void Registry::Clear() {
  // Declared outside the locked block, so that the last references, and with them the destructors,
  // go only after mu_ is released. The raw pointers in opers_ and monitors_ are cleared under the
  // lock, while these maps still keep the clients alive.
  std::unordered_map<std::string, std::shared_ptr<Client>> clients;
  std::unordered_map<std::string, std::shared_ptr<Channel>> channels;
  {
    std::unique_lock lock(mu_);
    clients.swap(clients_);
    channels.swap(channels_);
    nickIndex_.clear();
    opers_.clear();
    monitors_.Clear();
  }
  // A member and its channel hold each other: sessions that never ran
  // their cleanup leave those cycles behind.
  for (const auto& [id, client] : clients)
    for (const auto& [key, channel] : client->GetChannels()) channel->RemoveClient(client);
}

}  // namespace solvane
