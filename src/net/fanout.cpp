#include "net/fanout.h"

#include <unordered_set>

#include "client.h"

namespace solvane {

unsigned RanksDownTo(Rank lowest) {
  unsigned reached = 0;
  for (const auto& r : kRanks) {
    reached |= RankBit(r.rank);
    if (r.rank == lowest) break;
  }
  return reached;
}

std::shared_ptr<const MemberList> FanOutMembers(const Channel& channel, unsigned ranks) {
  if (!ranks) return channel.GetClients();
  auto out = std::make_shared<MemberList>();
  for (auto& m : channel.GetMemberRanks())
    if (m.ranks & ranks) out->push_back(std::move(m.client));
  return out;
}

void FanOut(const MemberList& members, const SharedLine& line, const Client* exclude) {
  for (const auto& m : members)
    if (m.get() != exclude) m->SendLine(line);
}

void FanOut(const Channel& channel, const SharedLine& line, const Client* exclude) {
  FanOut(*channel.GetClients(), line, exclude);
}

MemberList ChannelPeers(const Client& client) {
  MemberList out;
  std::unordered_set<const Client*> seen{&client};
  for (const auto& [key, channel] : client.GetChannels()) {
    auto members = channel->GetClients();  // held: the loop reads through it
    for (const auto& m : *members)
      if (seen.insert(m.get()).second) out.push_back(m);
  }
  return out;
}

}  // namespace solvane
