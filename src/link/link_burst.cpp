// The burst: this server's users, channel members and topics, sent to a
// peer once it has introduced itself.
#include <chrono>

#include "channel.h"
#include "client.h"
#include "link/linked_server.h"
#include "server.h"
#include "util/log.h"

namespace solvane {

std::vector<std::string> MemberLines(std::string_view channel, const std::vector<std::string>& nicks,
                                     size_t maxLine) {
  std::vector<std::string> lines;
  std::string prefix = Sprintf("NJOIN %s :", channel);
  std::string line;
  for (const auto& nick : nicks) {
    if (!line.empty() && line.size() + 1 + nick.size() > maxLine) lines.push_back(std::move(line));
    if (line.empty()) {
      line.reserve(std::min(maxLine, prefix.size() + nick.size() + 512));
      line = prefix;
    } else {
      line += ' ';
    }
    line += nick;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

void LinkedServer::sendBurst() {
  auto conn = connection();
  if (!conn) return;
  auto cfg = server_.GetConfig();
  const std::string& serverName = cfg->Server.Name;
  // CR LF and room for the CR a peer counts as part of the line.
  const size_t maxLine = kMaxLinkLine - 2;
  bool sending = true;
  size_t lines = 0;
  auto send = [&](std::string_view text) {
    if (sending) sending = conn->Send(MakeLine(text));
    lines += sending;
  };
  {
    // Written together at the end of the loop's turn, not one system call
    // a line.
    // Snapshots: nothing below holds the registry's lock.
    auto clients = server_.GetRegistry().GetClients();
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count();
    for (const auto& [id, c] : clients) {
      if (!sending) break;
      if (!c->IsRegistered()) continue;
      std::string nick = c->Nick();
      send(Sprintf("NICK %s 1 %d %s %s %s %s :%s", nick, now, c->User(), c->Host(), serverName, nick, c->Realname()));
    }
    auto channels = server_.GetRegistry().GetChannels();
    std::vector<std::string> nicks;
    for (const auto& [key, channel] : channels) {
      if (!sending) break;
      send(Sprintf("NJOIN %s :", channel->Name()));
      auto members = channel->GetClients();
      nicks.clear();
      for (const auto& m : *members) nicks.push_back(m->Nick());
      if (!nicks.empty())
        for (const auto& line : MemberLines(channel->Name(), nicks, maxLine)) send(line);
      std::string topic = channel->Topic();
      if (!topic.empty()) send(Sprintf("TOPIC %s :%s", channel->Name(), topic));
    }
    send("EOB");
    // Nothing has been written yet: the queue holds the whole burst.
    if (DebugMode) Logf("Burst to server %s: %d lines, %d bytes queued", Name(), lines, conn->QueuedBytes());
  }
  Logf("Sent burst to server %s", Name());
}

}  // namespace solvane
