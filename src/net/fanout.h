#pragma once
// One channel fan-out: a snapshot of the members (optionally only those
// holding some rank), less one excluded client. Every recipient gets one of
// a few line variants; each variant is formatted once, on its first
// recipient, and the same bytes are shared by every recipient of it.
// Recipients on the sender's own event loop get their line at once; those on
// other loops get it through the hand-over (net/handover.h): everything a
// loop sends another loop in one turn goes there in one batch.
#include <array>
#include <memory>
#include <string>
#include <type_traits>

#include "channel.h"
#include "client.h"

namespace solvane {

// The ranks from the highest down to lowest, as a RankBit set: who a
// STATUSMSG target ("@#room") reaches.
unsigned RanksDownTo(Rank lowest);

// The members of the channel, or (ranks != 0) those holding one of them.
std::shared_ptr<const MemberList> FanOutMembers(const Channel& channel, unsigned ranks = 0);

// The same line to every member but exclude.
void FanOut(const MemberList& members, const SharedLine& line, const Client* exclude);
void FanOut(const Channel& channel, const SharedLine& line, const Client* exclude);

// Everyone sharing a channel with the client, each once however many
// channels they share, the client itself left out: who hears its NICK or
// QUIT.
MemberList ChannelPeers(const Client& client);

// The line to one recipient of a fan-out; with the members' owner (the
// snapshot the recipient is in), the hand-over holds that once per loop
// instead of each recipient.
void Deliver(const std::shared_ptr<Client>& recipient, const SharedLine& line,
             const std::shared_ptr<const MemberList>& members);

// pick(recipient) chooses a variant below N, or -1 to skip the recipient;
// format(variant) returns that variant's text, or a line made already.
// owner: what holds members, when they are a snapshot.
template <size_t N, typename Pick, typename Format>
void FanOutVariants(const MemberList& members, const Client* exclude, Pick&& pick, Format&& format,
                    const std::shared_ptr<const MemberList>& owner = nullptr) {
  std::array<SharedLine, N> lines;
  for (const auto& m : members) {
    if (m.get() == exclude) continue;
    int variant = pick(*m);
    if (variant < 0) continue;
    SharedLine& line = lines[static_cast<size_t>(variant)];
    if (!line) {
      if constexpr (std::is_convertible_v<decltype(format(variant)), SharedLine>)
        line = format(variant);
      else
        line = MakeLine(format(variant));
    }
    Deliver(m, line, owner);
  }
}

}  // namespace solvane
