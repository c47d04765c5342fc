#include "relay.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <unordered_set>

#include "capabilities.h"
#include "client.h"
#include "net/fanout.h"
#include "registry.h"

namespace solvane {
namespace {

constexpr int kServerTimeBit = CapabilityBit("server-time");
constexpr int kAccountTagBit = CapabilityBit("account-tag");
constexpr int kMessageTagsBit = CapabilityBit("message-tags");
constexpr int kExtendedMonitorBit = CapabilityBit("extended-monitor");
static_assert(kServerTimeBit >= 0 && kAccountTagBit >= 0 && kMessageTagsBit >= 0 && kExtendedMonitorBit >= 0);

// Message ids: a random start for this process, then a counter, so ids
// stay unique across restarts without a lookup.
std::string nextMessageId() {
  static const uint64_t base = std::random_device{}() | (uint64_t{std::random_device{}()} << 32);
  static std::atomic<uint64_t> counter{0};
  char id[40];
  int n = std::snprintf(id, sizeof id, "%016llx%llx", static_cast<unsigned long long>(base),
                        static_cast<unsigned long long>(counter.fetch_add(1, std::memory_order_relaxed)));
  return std::string(id, static_cast<size_t>(n));
}

}  // namespace

Relay::Relay(const Client* sender, std::string body, const Tags* clientTags) : body_(std::move(body)) {
  messageTags_ = "msgid=" + nextMessageId();
  if (sender) {
    account_ = sender->Account();
    if (sender->HasMode('B')) messageTags_.append(";bot");
  }
  if (!clientTags) return;
  for (const auto& [name, value] : *clientTags) {
    if (name.size() < 2 || name.front() != '+') continue;
    messageTags_.append(";").append(name);
    if (!value.empty()) messageTags_.append("=").append(value);
  }
}

Relay& Relay::Only(std::string_view capability) {
  onlyBit_ = CapabilityBit(capability);
  return *this;
}

Relay& Relay::Without(std::string_view capability) {
  withoutBit_ = CapabilityBit(capability);
  return *this;
}

Relay& Relay::OtherBody(std::string_view capability, std::string body) {
  otherBit_ = CapabilityBit(capability);
  otherBody_ = std::move(body);
  return *this;
}

int Relay::VariantFor(const Client& recipient) const {
  if (onlyBit_ >= 0 && !recipient.HasCapabilityBit(onlyBit_)) return -1;
  if (withoutBit_ >= 0 && recipient.HasCapabilityBit(withoutBit_)) return -1;
  int v = recipient.HasCapabilityBit(kMessageTagsBit) ? kMessageTags : 0;
  if (otherBit_ >= 0 && recipient.HasCapabilityBit(otherBit_)) v |= kOtherBody;
  if (recipient.HasCapabilityBit(kServerTimeBit)) v |= kTime;
  if (!account_.empty() && recipient.HasCapabilityBit(kAccountTagBit)) v |= kAccount;
  return v;
}

const SharedLine& Relay::Line(int variant) {
  SharedLine& line = lines_[static_cast<size_t>(variant)];
  if (line) return line;
  std::string text;
  text.reserve(std::max(body_.size(), otherBody_.size()) + (variant ? 64 + account_.size() + messageTags_.size() : 0));
  char sep = '@';
  auto add = [&](std::string_view tag) {
    text.push_back(sep);
    sep = ';';
    text.append(tag);
  };
  if (variant & kTime) {
    if (time_.empty()) time_ = "time=" + FormatServerTime(Clock::now());
    add(time_);
  }
  if ((variant & kAccount) && !account_.empty()) add("account=" + account_);
  if (variant & kMessageTags) add(messageTags_);
  if (sep == ';') text.push_back(' ');
  text.append(variant & kOtherBody ? otherBody_ : body_);
  line = MakeLine(text);
  return line;
}

void Relay::SendTo(Client& recipient) {
  int v = VariantFor(recipient);
  if (v >= 0) recipient.SendLine(Line(v));
}

void Relay::FanOut(const MemberList& members, const Client* exclude) {
  FanOutVariants<kVariants>(
      members, exclude, [&](const Client& m) { return VariantFor(m); }, [&](int v) { return Line(v); });
}

void Relay::FanOut(const Channel& channel, const Client* exclude) {
  auto members = channel.GetClients();
  FanOutVariants<kVariants>(
      *members, exclude, [&](const Client& m) { return VariantFor(m); }, [&](int v) { return Line(v); }, members);
}

void Relay::ToPeers(const Client& user) { FanOut(ChannelPeers(user), &user); }

void Relay::ToPeersAndWatchers(const Client& user) {
  MemberList recipients = ChannelPeers(user);
  auto watchers = user.GetRegistry().Watchers(user.Nick());
  std::erase_if(watchers, [&](const auto& w) { return w.get() == &user || !w->HasCapabilityBit(kExtendedMonitorBit); });
  if (!watchers.empty()) {
    // A watcher who shares a channel hears it once.
    std::unordered_set<const Client*> peers;
    for (const auto& p : recipients) peers.insert(p.get());
    for (auto& w : watchers)
      if (!peers.contains(w.get())) recipients.push_back(std::move(w));
  }
  FanOut(recipients, &user);
}

}  // namespace solvane
