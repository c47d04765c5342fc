/*
 * Builds clients on sockets that are never connected here and enters them in the server's
 * registry. clients_ holds a reference to each until the destructor.
 */
#include "detached_clients.h"

#include "channel.h"
#include "server_fixture.h"

namespace solvane::testing {

DetachedClients::DetachedClients() : server_(Server::NewServer(TestConfig(), FastTimings())) {}

DetachedClients::~DetachedClients() {
  for (const auto& c : clients_)
    for (const auto& [key, channel] : c->GetChannels()) channel->RemoveClient(c);
  // The clients were built on *server_, so their references are dropped while it still exists.
  clients_.clear();
}

std::shared_ptr<Client> DetachedClients::Make(const std::string& nick, const std::string& user,
                                              const std::string& host) {
  auto c = Client::NewClient(*server_, TcpSocket(server_->Context()));
  c->SetHost(host);
  c->SetUser(user);
  server_->GetRegistry().AddClient(c);
  server_->GetRegistry().ClaimNick(c, nick);
  clients_.push_back(c);
  return c;
}

}  // namespace solvane::testing
