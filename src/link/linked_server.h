#pragma once
// LinkedServer: one link to a peer server and its line protocol: PASS and
// SERVER, PING and PONG, the burst of the local state, SQUIT, and a log
// line for everything the peer says about its users and channels (which
// changes no local state and reaches no local client).
//
// Concurrency rules
// - mu_ guards the connection, the connected flag, lastPing, the name of an
//   incoming link and the retired flag. It is taken after the server's
//   registry lock and after the link registry's lock, never before either;
//   no line is sent and no socket operation runs while it is held.
// - The read loop, Connect and the dialling task run on the link's strand;
//   SendMessage and Disconnect may be called from any thread.
// - Output goes through the connection's output queue: lines stay whole and
//   in order whoever sends them, and a sender never waits for the socket.
#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "config.h"
#include "link/link_connection.h"
#include "util/text.h"

namespace solvane {

class Server;

// The longest line a link takes, in bytes before its line feed; a longer
// one (or a partial line past it) ends the link.
inline constexpr size_t kMaxLinkLine = 8192;

class LinkedServer : public std::enable_shared_from_this<LinkedServer> {
 public:
  using Strand = LinkConnection::Strand;
  using TimePoint = std::chrono::system_clock::time_point;

  // An outgoing link from a configuration entry (or CONNECT): not connected.
  static std::shared_ptr<LinkedServer> NewOutgoing(Server& server, const LinkEntry& entry);
  // An accepted link: connected, no name until the peer's SERVER line, and
  // the password the peer must present.
  static std::shared_ptr<LinkedServer> NewIncoming(Server& server, asio::ip::tcp::socket socket,
                                                   std::string password);
  ~LinkedServer();
  LinkedServer(const LinkedServer&) = delete;
  LinkedServer& operator=(const LinkedServer&) = delete;

  // On the link's strand: dials the peer within the dial time-out, starts
  // the read loop on a task of its own and sends PASS and SERVER. Returns
  // "server %s is already connected" or "failed to connect to %s: %v"; a
  // retired link, or one dialled while the server shuts down, is not
  // connected and gets "server %s is not connected".
  asio::awaitable<std::optional<std::string>> Connect();
  // Closes the link if it is connected (its queued lines still go out,
  // within the close deadline); otherwise does nothing.
  void Disconnect();
  void SendServerAuth();
  // Queues one line (without CR LF); "server %s is not connected" when the
  // link is not connected or its output has failed.
  std::optional<std::string> SendMessage(std::string_view line);
  // The read loop of the current connection, on the link's strand; returns
  // when the link ends.
  asio::awaitable<void> Handle();
  // On the strand, before Handle: hook runs once, on the strand, when the
  // peer's SERVER line is accepted or else when the read loop ends (before
  // the link's last log line).
  void WhenHandshakeEnds(std::function<void()> hook) { onHandshakeEnd_ = std::move(hook); }
  // On the strand: the peer's PASS and SERVER were accepted.
  bool Introduced() const { return introduced_; }
  bool IsConnected() const;
  // The registry dropped the link (SQUIT): it is never connected again.
  void Retire();
  bool IsRetired() const;

  // The configured name, or for an incoming link the name from its peer's
  // SERVER line (its address until then).
  std::string Name() const;
  const std::string& Host() const { return host_; }
  int64_t Port() const { return port_; }
  const std::string& Description() const { return description_; }
  bool Hub() const { return hub_; }
  TimePoint LastPing() const;
  const Strand& GetStrand() const { return strand_; }
  // Output bytes queued and not written yet (0 when not connected).
  size_t QueuedBytes() const;

 private:
  struct Command;
  LinkedServer(Server& server, Strand strand, const LinkEntry& entry);

  std::shared_ptr<LinkConnection> newConnection(asio::ip::tcp::socket socket);
  // When connected (on that connection, if given): clears connected and
  // hands the connection over to be closed.
  std::shared_ptr<LinkConnection> takeConnection(const LinkConnection* only);
  // Ends the link if conn is still its connection; closes conn either way.
  void disconnect(const std::shared_ptr<LinkConnection>& conn);
  void onWriteFailure(const LinkConnection* conn, std::string_view error);
  bool isCurrent(const std::shared_ptr<LinkConnection>& conn) const;
  std::shared_ptr<LinkConnection> connection() const;
  asio::awaitable<void> readLoop(std::shared_ptr<LinkConnection> conn);
  asio::awaitable<void> handleServerMessage(std::string_view line);
  void endHandshake();

  // The commands of the link protocol; params are the words after the
  // command word.
  asio::awaitable<void> handlePass(const Words& params);
  void handleServer(const Words& params);
  void handlePing(const Words& params);
  void handleServerPong(const Words& params);
  void handleSquit(const Words& params);
  void sendBurst();

  Server& server_;
  const Strand strand_;
  const std::string host_;
  const int64_t port_;
  const std::string password_;
  const bool hub_;
  const std::string description_;

  mutable std::shared_mutex mu_;
  std::string name_;
  std::string address_;  // incoming: the peer's address, set before sharing
  std::shared_ptr<LinkConnection> conn_;
  bool connected_ = false;
  bool dialing_ = false;
  bool retired_ = false;
  TimePoint lastPing_;

  // Strand only: the peer's PASS, then its SERVER, were accepted on this link.
  bool passAccepted_ = false;
  bool introduced_ = false;
  std::function<void()> onHandshakeEnd_;
};

// The NJOIN lines of a channel's members for the burst: "NJOIN <name> :"
// followed by the nicks separated by single spaces, as many lines as it
// takes to keep each within maxLine bytes (CR LF not counted), so that a
// peer's line bound never cuts the link. A nick too long to share a line
// goes on a line of its own.
std::vector<std::string> MemberLines(std::string_view channel, const std::vector<std::string>& nicks,
                                     size_t maxLine);

}  // namespace solvane
