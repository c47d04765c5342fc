#pragma once
// One channel fan-out: a snapshot of the members (optionally only those
// holding some rank), less one excluded client. Every recipient gets one of
// a few line variants; each variant is formatted once, on its first
// recipient, and the same bytes are shared by every recipient of it.
// Recipients on the sender's own event loop get their line at once; those on
// other loops are grouped by loop, and each loop gets its group in one post
// when the fan-out ends (each of its connections is then written once at
// the end of that loop's turn).
#include <array>
#include <memory>
#include <string>
#include <type_traits>

#include "channel.h"

namespace solvane {

// Deliveries of one fan-out, grouped by the recipients' loops.
class LoopBatches {
 public:
  LoopBatches() = default;
  LoopBatches(const LoopBatches&) = delete;
  LoopBatches& operator=(const LoopBatches&) = delete;
  // Posts each other loop its group.
  ~LoopBatches();
  // The line now when the calling thread runs the recipient's loop, else
  // into that loop's group.
  void Add(const std::shared_ptr<Client>& recipient, const SharedLine& line);

 private:
  struct Delivery {
    std::shared_ptr<Client> client;
    SharedLine line;
  };
  struct Group {
    asio::io_context* loop;
    std::vector<Delivery> deliveries;
  };
  std::vector<Group> groups_;
};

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

// pick(recipient) chooses a variant below N, or -1 to skip the recipient;
// format(variant) returns that variant's text, or a line made already.
template <size_t N, typename Pick, typename Format>
void FanOutVariants(const MemberList& members, const Client* exclude, Pick&& pick, Format&& format) {
  std::array<SharedLine, N> lines;
  LoopBatches batches;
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
    batches.Add(m, line);
  }
}

}  // namespace solvane
