/*
 * Sends one shared line to many clients and builds the lists of who gets it. FanOut over a channel
 * goes through Deliver, which hands the line to the recipient's own loop when that is another one;
 * FanOut over a plain list calls SendLine directly.
 */
#include "net/fanout.h"

#include <unordered_set>

#include "client.h"
#include "net/event_loop.h"
#include "net/handover.h"

namespace solvane {

void Deliver(const std::shared_ptr<Client>& recipient, const SharedLine& line,
             const std::shared_ptr<const MemberList>& members) {
  asio::io_context& loop = recipient->Loop();
  if (!members || EventLoop::OnLoopOf(loop)) {
    recipient->SendLine(line);
    return;
  }
  // Only a raw client pointer goes along, so members must contain the recipient to keep it alive
  // until the call runs.
  HandOverKept(loop, {[](void* client, const SharedLine& l) { static_cast<Client*>(client)->SendLine(l); },
                      recipient.get(), nullptr, line},
               members);
}

unsigned RanksDownTo(Rank lowest) {
  unsigned reached = 0;
  for (const auto& r : kRanks) {
    reached |= RankBit(r.rank);
    // Stops after adding lowest itself; a rank missing from kRanks therefore yields the bits of
    // the whole table.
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
  auto members = channel.GetClients();
  for (const auto& m : *members)
    if (m.get() != exclude) Deliver(m, line, members);
}

MemberList ChannelPeers(const Client& client) {
  MemberList out;
  // Seeded with the client, so it is never its own peer; someone sharing two channels with it is
  // listed once.
  std::unordered_set<const Client*> seen{&client};
  for (const auto& [key, channel] : client.GetChannels()) {
    auto members = channel->GetClients();  // held: the loop reads through it
    for (const auto& m : *members)
      if (seen.insert(m.get()).second) out.push_back(m);
  }
  return out;
}

}  // namespace solvane
