/*
 * Turns a listen address into a bound, listening acceptor. The address text is split and resolved
 * to one endpoint, preferring IPv4, and the acceptor is then set up step by step. The lookup is
 * synchronous, so it blocks the caller and its private io_context is never run. Failures reach the
 * caller as a null pointer plus text, not as exceptions from the socket calls.
 */
#include "net/listen.h"

#include <optional>

#include "util/format.h"

namespace solvane {
namespace {

// Resolves "host:port" as a listener address; brackets are required around
// an IPv6 literal.
std::optional<asio::ip::tcp::endpoint> resolveListen(const std::string& address, std::string& error) {
  // The last colon splits off the port, so "[::1]:6667" gives host "[::1]" and port "6667".
  // Without brackets, "::1:6667" leaves "::1", which the colon check below rejects as ambiguous.
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) {
    error = Sprintf("address %s: missing port in address", address);
    return std::nullopt;
  }
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') {
      error = Sprintf("address %s: missing ']' in address", address);
      return std::nullopt;
    }
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    error = Sprintf("address %s: too many colons in address", address);
    return std::nullopt;
  }
  std::error_code ec;
  if (host.empty()) host = "0.0.0.0";
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  auto results = resolver.resolve(host, port, asio::ip::resolver_base::passive, ec);
  if (ec || results.empty()) {
    error = Sprintf("lookup %s: %v", host, ec ? ec.message() : std::string("no such host"));
    return std::nullopt;
  }
  // Prefer IPv4, as "localhost" should mean 127.0.0.1.
  for (const auto& r : results)
    if (r.endpoint().address().is_v4()) return r.endpoint();
  return results.begin()->endpoint();
}

}  // namespace

std::unique_ptr<asio::ip::tcp::acceptor> OpenListener(asio::io_context& io, const std::string& address,
                                                      std::string& error) {
  auto ep = resolveListen(address, error);
  if (!ep) return nullptr;
  auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(io);
  std::error_code ec;
  acceptor->open(ep->protocol(), ec);
  // Must come before bind to have effect: it lets a restarted server bind while old connections on
  // the port linger in TIME_WAIT.
  if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(*ep, ec);
  if (!ec) acceptor->listen(4096, ec);
  // Each step above is skipped once one has failed, so ec still holds the first error.
  if (ec) {
    error = Sprintf("listen tcp %s: %v", address, ec);
    return nullptr;
  }
  return acceptor;
}

bool OutOfResources(const std::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == std::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

}  // namespace solvane
