#pragma once
// Opening a listening socket on a "host:port" address (plain, TLS and link
// ports alike).
#include <asio.hpp>
#include <memory>
#include <string>

namespace solvane {

// Binds and listens on address ("host:port"; brackets are required around
// an IPv6 literal, an empty host means every IPv4 address). Null with the
// error's text set on failure.
std::unique_ptr<asio::ip::tcp::acceptor> OpenListener(asio::io_context& io, const std::string& address,
                                                      std::string& error);

// Accept errors that go on while the process is out of descriptors or
// memory: the pending connection stays queued, so retrying at once would
// only spin.
bool OutOfResources(const std::error_code& ec);

}  // namespace solvane
