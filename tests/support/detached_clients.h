#pragma once
// Client records with no connection behind them, on a server that never
// opens its listeners: for unit tests of the records that hold clients.
#include <memory>
#include <string>
#include <vector>

#include "client.h"
#include "server.h"

namespace solvane::testing {

class DetachedClients {
 public:
  DetachedClients();
  // Leaves every channel, which breaks the client-channel reference cycles.
  ~DetachedClients();
  DetachedClients(const DetachedClients&) = delete;
  DetachedClients& operator=(const DetachedClients&) = delete;

  Server& server() { return *server_; }
  Registry& registry() { return server_->GetRegistry(); }
  // A client with this identity, registered in the server's registry and
  // nick index (so operator state and nick lookups work).
  std::shared_ptr<Client> Make(const std::string& nick, const std::string& user = "user",
                               const std::string& host = "192.0.2.7");

 private:
  std::shared_ptr<Server> server_;
  std::vector<std::shared_ptr<Client>> clients_;
};

}  // namespace solvane::testing
