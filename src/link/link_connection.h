#pragma once
// LinkConnection: one TCP connection of a server link, its socket and its
// output queue. A link that is dialled again gets a new connection: a
// queue whose output failed stays failed.
//
// Threads: Send may be called from any thread. ReadSome runs on the link's
// strand (the socket's executor); Close may be called from any thread and
// does its work there.
#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "net/output_queue.h"

namespace solvane {

class Server;

class LinkConnection : public std::enable_shared_from_this<LinkConnection> {
 public:
  // The link's executor: that of the event loop it lives on (one thread:
  // its handlers never overlap).
  using Strand = asio::any_io_executor;
  // The first output failure of a connection: the error's text.
  using FailureHook = std::function<void(LinkConnection& conn, std::string_view error)>;

  // A connected socket whose executor is the link's strand.
  static std::shared_ptr<LinkConnection> New(Server& server, asio::ip::tcp::socket socket, FailureHook onFailure);
  // Resolves host and connects to port within timeout, on the strand: the
  // socket, or the error text ("dial tcp <address>: <reason>").
  static asio::awaitable<std::variant<asio::ip::tcp::socket, std::string>> Dial(
      Strand strand, const std::string& host, int64_t port, const std::string& address,
      std::chrono::nanoseconds timeout);
  ~LinkConnection();
  LinkConnection(const LinkConnection&) = delete;
  LinkConnection& operator=(const LinkConnection&) = delete;

  // Queues one line (CR LF included); false when the output no longer takes
  // lines (failed or closing).
  bool Send(const SharedLine& line);
  // Bytes queued and not written yet.
  size_t QueuedBytes() const { return output_.QueuedBytes(); }
  // Stops the output, lets what is queued go out within the close deadline,
  // then closes the socket; a pending read ends at once. Idempotent.
  void Close();

  struct ReadResult {
    std::error_code ec;
    size_t bytes = 0;
    bool timedOut = false;  // the read's deadline passed (ec is then set)
  };
  // On the strand: reads what has arrived into buffer, waiting at most
  // timeout; Close ends the wait.
  asio::awaitable<ReadResult> ReadSome(asio::mutable_buffer buffer, std::chrono::nanoseconds timeout);

  // "address:port" of the peer, as taken at the start.
  const std::string& RemoteAddress() const { return remote_; }
  // "read tcp <local>-><remote>": the start of a read error's text.
  std::string ReadErrorPrefix() const;

 private:
  LinkConnection(Server& server, asio::ip::tcp::socket socket, FailureHook onFailure);
  OutputQueue::Owner outputOwner();
  void closeOnStrand();

  Server& server_;
  asio::ip::tcp::socket socket_;
  const std::string remote_;
  FailureHook onFailure_;
  // Strand only.
  asio::steady_timer readTimer_;
  asio::cancellation_signal readCancel_;
  uint64_t readGeneration_ = 0;
  bool readTimedOut_ = false;
  OutputQueue output_;
};

// "ip:port", an IPv6 address in brackets.
std::string EndpointText(const asio::ip::tcp::endpoint& endpoint);

}  // namespace solvane
