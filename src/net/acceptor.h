#pragma once
// The accept loop every listening port shares (client, TLS and link ports):
// it hands each accepted socket to a callback and rides out descriptor
// exhaustion.
#include <asio.hpp>
#include <chrono>
#include <functional>
#include <string>

namespace solvane {

struct AcceptHooks {
  // The executor an accepted socket is bound to (the connection's home).
  std::function<asio::any_io_executor()> place;
  // Takes over each accepted connection. Runs on the loop's executor, so it
  // should hand long work elsewhere.
  std::function<void(asio::ip::tcp::socket)> onAccept;
  // True once the port should stop accepting.
  std::function<bool()> stopping;
  // While the process is out of descriptors or memory the pending
  // connection stays queued: the loop waits this long before trying again.
  std::chrono::nanoseconds retryPause{};
  // Names the port in the log ("" for the client ports).
  std::string what;
};

// Accepts until the acceptor closes or hooks.stopping() says so. Runs on
// the acceptor's strand; the acceptor is touched nowhere else meanwhile.
asio::awaitable<void> AcceptLoop(asio::ip::tcp::acceptor& acceptor, AcceptHooks hooks);

}  // namespace solvane
