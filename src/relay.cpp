#include "relay.h"

#include <algorithm>
#include <atomic>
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

void appendHex(std::string& out, uint64_t v, int minDigits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char buf[16];
  int n = 0;
  do {
    buf[15 - n++] = kDigits[v & 0xF];
    v >>= 4;
  } while (v != 0);
  for (; n < minDigits; ++n) buf[15 - n] = '0';
  out.append(buf + 16 - n, static_cast<size_t>(n));
}

// Message ids: a random start for this process, then a counter, so ids
// stay unique across restarts without a lookup.
void appendMessageId(std::string& out) {
  static const uint64_t base = std::random_device{}() | (uint64_t{std::random_device{}()} << 32);
  static std::atomic<uint64_t> counter{0};
  appendHex(out, base, 16);
  appendHex(out, counter.fetch_add(1, std::memory_order_relaxed), 1);
}

}  // namespace

Relay::Relay(const Client* sender, std::string body, const Tags* clientTags) {
  // The untagged line is the body itself; tagged variants copy it.
  body.append("\r\n");
  lines_[0] = std::make_shared<const std::string>(std::move(body));
  body_ = std::string_view(*lines_[0]).substr(0, lines_[0]->size() - 2);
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

Relay& Relay::Only(RelayCapability capability) {
  onlyBit_ = capability.bit;
  return *this;
}

Relay& Relay::Without(RelayCapability capability) {
  withoutBit_ = capability.bit;
  return *this;
}

Relay& Relay::OtherBody(RelayCapability capability, std::string body) {
  otherBit_ = capability.bit;
  otherBody_ = std::move(body);
  return *this;
}

// A filter bit of -1 is off. A recipient with message-tags and server-time gets 4 | 1 = 5, or 13
// if it also has the other body's capability.
int Relay::VariantFor(const Client& recipient) const {
  if (onlyBit_ >= 0 && !recipient.HasCapabilityBit(onlyBit_)) return -1;
  if (withoutBit_ >= 0 && recipient.HasCapabilityBit(withoutBit_)) return -1;
  int v = recipient.HasCapabilityBit(kMessageTagsBit) ? kMessageTags : 0;
  if (otherBit_ >= 0 && recipient.HasCapabilityBit(otherBit_)) v |= kOtherBody;
  if (recipient.HasCapabilityBit(kServerTimeBit)) v |= kTime;
  // With no account the bit stays clear, so these recipients share a variant with those lacking
  // account-tag.
  if (!account_.empty() && recipient.HasCapabilityBit(kAccountTagBit)) v |= kAccount;
  return v;
}

const SharedLine& Relay::Line(int variant) {
  SharedLine& line = lines_[static_cast<size_t>(variant)];
  if (line) return line;
  std::string_view body = variant & kOtherBody ? std::string_view(otherBody_) : body_;
  auto text = std::make_shared<std::string>();
  text->reserve(body.size() + 2 + (variant ? 96 + account_.size() + messageTags_.size() : 0));
  char sep = '@';
  auto add = [&](std::string_view tag) {
    text->push_back(sep);
    sep = ';';
    text->append(tag);
  };
  if (variant & kTime) {
    if (time_.empty()) time_ = "time=" + FormatServerTime(Clock::now());
    add(time_);
  }
  if ((variant & kAccount) && !account_.empty()) {
    add("account=");
    text->append(account_);
  }
  if (variant & kMessageTags) {
    // The id is drawn when a recipient first needs it, the same for all.
    if (messageId_.empty()) {
      messageId_ = "msgid=";
      appendMessageId(messageId_);
    }
    add(messageId_);
    text->append(messageTags_);
  }
  if (sep == ';') text->push_back(' ');
  text->append(body).append("\r\n");
  line = std::move(text);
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
