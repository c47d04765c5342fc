/*
 * Carries the bytes of one server link: it dials a peer, reads with a deadline and hands outgoing
 * lines to an output queue. Dial yields a connected socket, which New wraps in a shared connection
 * whose queue writes through the callbacks built by outputOwner. Reads, their timer and the close
 * all run on the socket's executor, so the read state needs no lock. Pending handlers hold a
 * shared pointer, which keeps the socket and queue alive until they have run.
 */
#include "link/link_connection.h"

#include <sys/socket.h>

#include <asio/experimental/as_tuple.hpp>

#include <cerrno>

#include "net/handover.h"
#include "server.h"
#include "util/format.h"

namespace solvane {
namespace {

// A burst carries the whole local state at once, so a link may hold far
// more unwritten output than a client before it counts as stuck.
constexpr size_t kLinkOutputCap = 8 * 1024 * 1024;

}  // namespace

std::string EndpointText(const asio::ip::tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  // An IPv4 peer accepted on a dual-stack socket arrives as a mapped IPv6 address; it is turned
  // back so that it prints as plain "ip:port" without brackets.
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  if (address.is_v6()) return Sprintf("[%s]:%d", address.to_string(), endpoint.port());
  return Sprintf("%s:%d", address.to_string(), endpoint.port());
}

std::shared_ptr<LinkConnection> LinkConnection::New(Server& server, asio::ip::tcp::socket socket,
                                                    FailureHook onFailure) {
  // make_shared cannot reach the private constructor. The object has to be owned by a shared_ptr
  // from the start, since its handlers call shared_from_this.
  return std::shared_ptr<LinkConnection>(new LinkConnection(server, std::move(socket), std::move(onFailure)));
}

// The initialisers depend on the declaration order in the class: remote_, readTimer_ and output_
// all use socket_, so it must stay declared before them.
LinkConnection::LinkConnection(Server& server, asio::ip::tcp::socket socket, FailureHook onFailure)
    : server_(server),
      socket_(std::move(socket)),
      remote_([this] {
        std::error_code ec;
        auto ep = socket_.remote_endpoint(ec);
        // A peer that has already gone leaves the text empty instead of throwing.
        return ec ? std::string() : EndpointText(ep);
      }()),
      onFailure_(std::move(onFailure)),
      readTimer_(socket_.get_executor()),
      output_(outputOwner()) {
  std::error_code ec;
  // Sends short lines without waiting to coalesce them; a failure here is ignored because it
  // affects only latency.
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
}

LinkConnection::~LinkConnection() = default;

OutputQueue::Owner LinkConnection::outputOwner() {
  OutputQueue::Owner owner;
  // Wrapped in a lambda because this runs inside the constructor, where shared_from_this would
  // throw; it may be called only once New holds the object.
  owner.keepAlive = [this] { return std::static_pointer_cast<void>(shared_from_this()); };
  owner.writer = socket_.get_executor();
  owner.cap = kLinkOutputCap;
  owner.writeTimeout = server_.GetTimings().writeTimeout;
  owner.tryWrite = SocketTryWrite(socket_.native_handle());
  owner.startWrite = [this](const std::vector<asio::const_buffer>& buffers) {
    // The captured self keeps socket_ and output_ alive until WriteDone has been told the result.
    asio::async_write(socket_, buffers, [self = shared_from_this()](const std::error_code& ec, size_t n) {
      self->output_.WriteDone(ec, n);
    });
  };
  owner.onFailure = [this](std::string_view error, std::string_view) {
    if (onFailure_) onFailure_(*this, error);
  };
  return owner;
}

bool LinkConnection::Send(const SharedLine& line) { return output_.Push(line) == OutputQueue::Pushed::Queued; }

// After the lines this thread sent before it.
void LinkConnection::Close() { HandOver(socket_.get_executor(), [self = shared_from_this()] { self->closeOnStrand(); }); }

void LinkConnection::closeOnStrand() {
  // Wakes a pending read at once, while queued output still has until the deadline to leave.
  // Emitting a cancellation is not thread-safe, hence the strand.
  readCancel_.emit(asio::cancellation_type::terminal);
  auto deadline = OutputQueue::SteadyClock::now() + server_.GetTimings().closeDeadline;
  // The queue keeps this connection alive until it runs the close.
  output_.Close(deadline, [this] {
    std::error_code ec;
    socket_.shutdown(asio::socket_base::shutdown_both, ec);
    socket_.close(ec);
  });
}

std::string LinkConnection::ReadErrorPrefix() const {
  std::error_code ec;
  auto local = socket_.local_endpoint(ec);
  // After the socket is closed the local side is empty, but remote_ was saved at construction and
  // still names the peer.
  return Sprintf("read tcp %s->%s", ec ? std::string() : EndpointText(local), remote_);
}

asio::awaitable<LinkConnection::ReadResult> LinkConnection::ReadSome(asio::mutable_buffer buffer,
                                                                     std::chrono::nanoseconds timeout) {
  // The generation tells a deadline that fired as the read completed from
  // the deadline of a later read.
  uint64_t generation = ++readGeneration_;
  readTimedOut_ = false;
  readTimer_.expires_after(timeout);
  readTimer_.async_wait([self = shared_from_this(), generation](const std::error_code& ec) {
    // The first read has generation 1 and finishing raises it to 2, so a late deadline still
    // carrying 1 does nothing to the next read, which gets 3.
    if (ec || generation != self->readGeneration_) return;
    self->readTimedOut_ = true;
    self->readCancel_.emit(asio::cancellation_type::terminal);
  });
  // Errors come back as values, not exceptions. The signal has a single slot, so only one read may
  // be pending at a time.
  auto [ec, n] = co_await socket_.async_read_some(
      buffer, asio::bind_cancellation_slot(readCancel_.slot(), asio::experimental::as_tuple(asio::use_awaitable)));
  ++readGeneration_;
  readTimer_.cancel();
  co_return ReadResult{ec, n, readTimedOut_};
}

namespace {

// What one dial shares with its deadline.
struct DialState {
  // All three share the strand, so done and timedOut need no lock.
  explicit DialState(const LinkConnection::Strand& strand) : resolver(strand), socket(strand), timer(strand) {}
  asio::ip::tcp::resolver resolver;
  asio::ip::tcp::socket socket;
  asio::steady_timer timer;
  bool done = false;
  bool timedOut = false;
};

}  // namespace

// One timeout covers resolving and connecting together. The coroutine keeps host and address as
// references, so the caller's strings must outlive it.
asio::awaitable<std::variant<asio::ip::tcp::socket, std::string>> LinkConnection::Dial(
    Strand strand, const std::string& host, int64_t port, const std::string& address,
    std::chrono::nanoseconds timeout) {
  auto state = std::make_shared<DialState>(strand);
  state->timer.expires_after(timeout);
  state->timer.async_wait([state](const std::error_code& ec) {
    if (ec || state->done) return;
    state->timedOut = true;
    // Either step may be the one in progress, so both are cancelled; cancelling the idle one has
    // no effect.
    state->resolver.cancel();
    std::error_code ignored;
    state->socket.cancel(ignored);
  });
  auto finish = [&](std::error_code ec) -> std::variant<asio::ip::tcp::socket, std::string> {
    state->done = true;
    state->timer.cancel();
    // Tested before ec, so a cancelled step is reported as a timeout and not as an aborted
    // operation.
    if (state->timedOut) return Sprintf("dial tcp %s: i/o timeout", address);
    if (ec) return Sprintf("dial tcp %s: %v", address, ec);
    return std::move(state->socket);
  };
  auto [rec, endpoints] =
      co_await state->resolver.async_resolve(host, std::to_string(port), asio::experimental::as_tuple(asio::use_awaitable));
  // The deadline can fire just as resolving succeeds. Connecting after that would have no time
  // limit left, as the timer is already spent.
  if (rec || state->timedOut) co_return finish(rec);
  // Tries the resolved endpoints in turn until one accepts.
  auto [cec, endpoint] = co_await asio::async_connect(state->socket, endpoints, asio::experimental::as_tuple(asio::use_awaitable));
  co_return finish(cec);
}

}  // namespace solvane
