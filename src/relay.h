#pragma once
// A line relayed from a user (or the server) to others, with the tags each
// recipient asked for: "time" with server-time, "account" with account-tag,
// and "msgid", "bot" and the sender's client-only tags ("+name") with
// message-tags. A recipient that enabled none of them gets the bare line.
// Each distinct variant is formatted once, on its first recipient, and its
// bytes are shared by every recipient of it.
#include <array>
#include <string>
#include <string_view>

#include "capabilities.h"
#include "channel.h"
#include "message.h"
#include "net/line.h"

namespace solvane {

class Client;

// A capability named where the code is compiled, kept as its bit; an
// unknown name does not compile.
struct RelayCapability {
  int bit;
  consteval RelayCapability(const char* name) : bit(CapabilityBit(name)) {
    if (bit < 0) throw "unknown capability";
  }
};

class Relay {
 public:
  // The variants: one bit per group of tags, and one for the other body.
  static constexpr int kTime = 1, kAccount = 2, kMessageTags = 4, kOtherBody = 8, kVariants = 16;

  // body: the line without tags (":source COMMAND params"). sender: null
  // for a line from the server. clientTags: the tags received with the
  // command; only the client-only ones travel on.
  Relay(const Client* sender, std::string body, const Tags* clientTags = nullptr);

  // Only recipients with the capability get the line (TAGMSG: message-tags).
  Relay& Only(RelayCapability capability);
  // Only recipients without the capability get the line.
  Relay& Without(RelayCapability capability);
  // Recipients with the capability get this body instead (extended-join).
  Relay& OtherBody(RelayCapability capability, std::string body);

  // The variant for the recipient, or -1 when it gets nothing.
  int VariantFor(const Client& recipient) const;
  const SharedLine& Line(int variant);
  void SendTo(Client& recipient);
  // Every member but exclude.
  void FanOut(const MemberList& members, const Client* exclude);
  void FanOut(const Channel& channel, const Client* exclude);
  // Everyone who shares a channel with user, once each, user left out.
  void ToPeers(const Client& user);
  // ToPeers, and the clients that enabled extended-monitor and MONITOR the
  // user's nick, each once: what away, account, host and real-name changes
  // reach.
  void ToPeersAndWatchers(const Client& user);

 private:
  std::string_view body_;  // lines_[0] without its CR LF
  std::string account_;     // the sender's, empty when none
  std::string messageId_;    // "msgid=...", drawn on first use
  std::string messageTags_;  // what follows the id: ";bot;+a=b"
  std::string time_;        // stamped on first use, the same for every variant
  std::string otherBody_;
  int onlyBit_ = -1, withoutBit_ = -1, otherBit_ = -1;
  std::array<SharedLine, kVariants> lines_;
};

}  // namespace solvane
