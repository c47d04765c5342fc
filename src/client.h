#pragma once
// Client: one accepted connection, its session loop and its output path.
//
// Concurrency rules
// - Identity and state (nick, user, host, modes, channels, invitations,
//   flood and liveness counters, the quit reason) are guarded by mu_, a
//   reader-writer lock taken for one field or one check at a time. It comes
//   after the registry's and a channel's locks and before the output
//   queue's; no other lock is taken while it is held.
// - The capability bits are an atomic, read without the lock (the fan-out
//   asks every recipient).
// - The connection (socket or TLS stream, line reader, deadline, the
//   session's waits and deferred work, the output queue) belongs to the
//   event loop the client was given at accept, for its whole life: the
//   session's steps, its deadline, every write and the wake-ups
//   posted to it run on that loop's one thread, so those fields take no
//   lock. Other threads reach them only by posting to the loop
//   (wakeSession, OutputQueue) or through mu_ (Close sets the disconnected
//   flag the session checks).
// - Output goes through the OutputQueue from any thread: on the client's
//   loop a line is appended at once and written at the end of the loop's
//   turn, together with everything else queued in it; from another thread
//   the push is handed over to the loop (net/handover.h: from another
//   loop, in one batch per loop at the end of that loop's turn).
//   Its guarantees are listed above OutputQueue::Push.
// - Password checks never run on the loop: deferToWorkers moves them to
//   the server's worker pool and brings the continuation back.
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <atomic>
#include <bitset>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "message.h"
#include "net/deadline_list.h"
#include "net/exact_allocator.h"
#include "net/line.h"
#include "net/line_reader.h"
#include "net/output_queue.h"
#include "net/tls_stream.h"
#include "util/format.h"
#include "util/text.h"

namespace solvane {

class Server;
class Registry;
class Channel;
class Relay;
struct Config;
struct OperConfig;

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;
using SteadyClock = std::chrono::steady_clock;

// A set of ASCII mode letters.
class LetterSet {
 public:
  bool Has(int c) const { return c >= 0 && c < 128 && bits_.test(static_cast<size_t>(c)); }
  void Set(int c, bool on) {
    if (c >= 0 && c < 128) bits_.set(static_cast<size_t>(c), on);
  }
  bool Empty() const { return bits_.none(); }
  void Clear() { bits_.reset(); }
  std::string Letters() const;

 private:
  std::bitset<128> bits_;
};

// What a successful OPER matched. Permissions follow this record, not the
// nick: a nick change moves no rights.
struct OperLogin {
  std::string name;               // the entry's name
  std::string operClass;          // the entry's class
  bool fromClassesFile = false;   // matched in the operator-classes file
};

using TcpSocket = asio::ip::tcp::socket;

class Client : public std::enable_shared_from_this<Client>, private OutputQueue::Sink {
 public:
  // A plain connection, or a TLS stream whose handshake the session runs.
  static std::shared_ptr<Client> NewClient(Server& server, TcpSocket socket);
  static std::shared_ptr<Client> NewClient(Server& server,
                                           std::unique_ptr<TlsStream> stream);
  ~Client();
  // Only NewClient can make the key: one allocation holds the record and
  // its reference counts.
  class Key {
    friend class Client;
    Key() = default;
  };
  Client(Key, Server& server, std::optional<TcpSocket> plain, std::unique_ptr<TlsStream> tls);

  // Starts the session on the client's strand: it runs until the
  // connection ends, then cleans up once.
  void Start();

  // Output, through the connection's OutputQueue (see its guarantees).
  // Never blocks and never writes from the caller's stack, so it may be
  // called under a registry or channel lock; the lines of one loop turn
  // go out in one write.
  void SendMessage(std::string_view text);
  void SendLine(const SharedLine& line);
  // The event loop that owns the connection.
  asio::io_context& Loop() const { return *loop_; }
  void SendFrom(std::string_view source, std::string_view message);
  void SendNumeric(int code, std::string_view message);
  template <typename... Args>
  void SendNumericf(int code, FormatFor<Args...> format, const Args&... args) {
    SendNumeric(code, Sprintf(format, args...));
  }
  std::string Prefix() const;

  bool IsConnected() const;
  // The connection is still open (cleanup has not closed it).
  bool HasConnection() const { return conn_; }
  bool CheckFlood();
  std::pair<bool, std::string> HealthCheck() const;
  void ForceDisconnect(std::string_view reason);
  // Ends the session after the pending output has been written.
  void Close();
  std::string getClientInfo() const;

  // Accessors: each takes the lock for the one field.
  std::string Nick() const;
  std::string User() const;
  void SetUser(std::string v);
  std::string Realname() const;
  void SetRealname(std::string v);
  std::string Host() const;
  void SetHost(std::string v);
  std::string Account() const;
  void SetAccount(std::string v);
  TimePoint ConnectTime() const { return connectTime_; }
  TimePoint LastActivity() const;
  std::string OperClass() const;
  void SetOperClass(std::string v);
  // Records the entry an OPER matched (its class included).
  void SetOperLogin(OperLogin login);
  OperLogin GetOperLogin() const;
  bool IsRegistered() const;
  void SetRegistered(bool v);
  bool IsOper() const;
  void SetOper(bool v);
  bool IsSSL() const { return ssl_; }
  // The remote address the connection came from; CHGHOST does not change it.
  const std::string& RemoteAddress() const { return address_; }
  std::string Away() const;
  void SetAway(std::string v);
  bool HasMode(int letter) const;
  void SetMode(int letter, bool on);
  std::string GetModes() const;
  bool HasCapability(std::string_view name) const;
  // The same for a bit from CapabilityBit, for loops over many clients.
  bool HasCapabilityBit(int bit) const { return (capabilities_.load(std::memory_order_acquire) >> bit) & 1U; }
  void SetCapability(std::string_view name, bool on);
  bool CapNegotiation() const;
  void SetCapNegotiation(bool v);
  // Adds to the channel set; false (nothing added) once the client is
  // marked disconnected, checked under the lock that cleanup takes to mark
  // it before it reads the set to leave every channel in it.
  bool AddChannel(const std::shared_ptr<Channel>& channel, std::string_view name);
  // Drops the channel from the set if the entry under its name is this
  // record: a leave from an older record of the same name (dropped by the
  // registry meanwhile) must not drop the one the client is in now.
  void RemoveChannel(const Channel& channel);
  bool IsInChannel(std::string_view name) const;
  size_t ChannelCount() const;
  std::unordered_map<std::string, std::shared_ptr<Channel>> GetChannels() const;
  // Invitations (INVITE) past mode i, kept until the client joins that
  // channel; they end with the connection's record.
  void AddInvite(const std::shared_ptr<Channel>& channel);
  bool IsInvitedTo(const Channel& channel) const;
  void RemoveInvite(const Channel& channel);
  std::string ClientID() const;
  void SetClientID(std::string id);  // only before the client is registered in the server
  // PING and PONG refresh the liveness fields.
  void TouchPong();

  // Server notice mask.
  bool HasSnomask(int letter) const;
  void SetSnomask(int letter, bool on);
  std::string GetSnomasks() const;
  void ClearSnomasks();

  // Why the connection ended: the text of the ERROR line sent, or what the
  // read loop saw. The first reason recorded wins.
  std::string QuitReason() const;
  void setQuitReason(std::string_view reason);

  Server& GetServer() const { return *server_; }
  Registry& GetRegistry() const;
  std::shared_ptr<const Config> GetConfig() const;

  // Visibility and operator privileges.
  std::string HostForUser(const Client* viewer) const;  // on the target
  bool canSeeWhoisInfo(const Client& target, std::string_view kind) const;  // on the viewer
  bool canSeeChannels(const Client& target) const;                         // on the viewer
  bool IsVisibleTo(const Client* viewer) const;                            // on the target
  bool HasOperPermission(std::string_view permission) const;
  bool HasGodMode() const;
  bool HasStealthMode() const;
  std::string GetOperSymbol() const;

  // True when an entry of this client's silence list matches the mask.
  bool isSilencing(std::string_view mask) const;
  // A copy of the monitor list.
  std::vector<std::string> monitorEntries() const;

  // Command handlers, one per command word, grouped by the file that holds them.
  // commands/registration.cpp
  void handleNick(const Words& w);
  void handleUser(const Words& w);
  void handlePing(const Words& w);
  void handlePong(const Words& w);
  void handleQuit(const Words& w);
  // commands/cap.cpp, commands/sasl.cpp
  void handleCap(const Words& w);
  void handleAuthenticate(const Words& w);
  // commands/channels.cpp
  void handleJoin(const Words& w);
  void handlePart(const Words& w);
  // Leaves one channel (PART, JOIN 0).
  void handlePartChannel(std::string_view name, std::string_view reason);
  // The 353 and 366 lines for one channel (JOIN, NAMES, SAJOIN).
  void sendNames(const Channel& channel);
  void handleTopic(const Words& w);
  void handleNames(const Words& w);
  void handleList();
  void handleInvite(const Words& w);
  void handleKick(const Words& w);
  void handleKnock(const Words& w);
  // commands/messaging.cpp
  void handlePrivmsg(const Words& w, const Tags* tags);
  void handleNotice(const Words& w, const Tags* tags);
  void handleTagmsg(const Words& w, const Tags* tags);
  // The sender's own copy of what it sent, when it enabled echo-message.
  void echo(Relay& relay);
  void handleAway(const Words& w);
  void handleSetname(const Words& w);
  // commands/mode_channel.cpp, commands/mode_user.cpp
  void handleMode(const Words& w);
  // commands/queries.cpp, commands/whois.cpp
  void handleWho(const Words& w);
  void handleWhowas(const Words& w);
  void handleUserhost(const Words& w);
  void handleIson(const Words& w);
  void handleTime();
  void handleVersion();
  void handleAdmin();
  void handleInfo();
  void handleLusers();
  void handleMotd();
  void handleRules();
  void handleMap();
  void handleWhois(const Words& w);
  // commands/silence_monitor.cpp
  void handleSilence(const Words& w);
  void handleMonitor(const Words& w);
  // commands/oper.cpp, commands/oper_commands.cpp
  void handleOper(const Words& w);
  void handleKill(const Words& w);
  void handleSnomask(const Words& w);
  void handleGlobalNotice(const Words& w);
  void handleWallops(const Words& w);
  void handleOperWall(const Words& w);
  void handleRehash();
  void handleTrace(const Words& w);
  void handleStats(const Words& w);
  void handleDie();
  // commands/override.cpp
  void handleChghost(const Words& w);
  void handleSvsnick(const Words& w);
  void handleSvsmode(const Words& w);
  void handleSamode(const Words& w);
  void handleSanick(const Words& w);
  void handleSakick(const Words& w);
  void handleSapart(const Words& w);
  void handleSajoin(const Words& w);
  // commands/help.cpp
  void handleHelpop(const Words& w);
  // commands/link_commands.cpp
  void handleConnect(const Words& w);
  void handleSquit(const Words& w);
  void handleLinks();

  // Used by the server's nick index: sets the field only.
  void setNickField(std::string nick);

  // For a handler whose work must not hold an I/O thread (password
  // hashing): after the delay, work runs on the server's worker pool and
  // the continuation it returns on the session's strand. The session
  // handles no further line of this client until the continuation has run,
  // so replies stay in line order. Called from the handler only.
  using Continuation = std::function<void()>;
  void deferToWorkers(std::function<Continuation()> work,
                      std::chrono::nanoseconds delay = std::chrono::nanoseconds::zero());

 private:

  void checkRegistration();
  std::string loginMask() const;  // for RPL_LOGGEDIN
  // The operator-classes file when enabled and usable, else null (a file
  // that cannot be used is logged once for each version of it).
  std::shared_ptr<const OperConfig> operClassesFile() const;
  // The end of OPER, on the session's strand, once the credentials are
  // checked: login names the admitting entry, none on a failure.
  void finishOper(const std::shared_ptr<const OperConfig>& file, const std::string& name,
                  const std::optional<OperLogin>& login);
  void sendWelcome();

  // Session internals, all on the strand. Each pending wait's completion
  // holds the client, which so lives until its cleanup has run, also when
  // the registry refused it.
  enum class Phase : uint8_t { Start, Handshake, Reading, ReadWait, Pause, Workers, Yield, Ended };
  struct WaitDone {
    std::shared_ptr<Client> self;
    uint32_t gen;
    void operator()(const std::error_code& ec) const;
    using allocator_type = ExactAllocator<void>;
    allocator_type get_allocator() const noexcept { return {}; }
  };
  WaitDone waitDone();
  void resume(std::error_code ec = {});
  bool step(std::error_code ec);
  void startReading(const Config& cfg);
  bool readLines();
  bool afterRead(const std::error_code& ec);
  void waitReadable();
  void interruptWait();
  bool readAvailable(std::error_code& ec);
  void beginWait(SteadyClock::time_point deadline);
  std::string readErrorText(const std::error_code& ec);
  bool processLine(std::string_view raw);
  void runDeferred();
  void runDeferredWork();
  // What the output queue needs of this connection.
  std::shared_ptr<void> KeepAlive() override;
  asio::any_io_executor Writer() override;
  long TryWrite(const iovec* iov, int count) override;
  void StartWrite(const std::vector<asio::const_buffer>& buffers) override;
  void OnFailure(std::string_view error, std::string_view line) override;
  void armTimer();
  static void onDeadline(void* client);
  void onTimer();
  // Ends the session's wait from any thread (it then sees the disconnect).
  void wakeSession();
  // Closes the socket; the output queue runs it once, with no write on it.
  void closeSocket();
  void cleanup();
  void markWriteFailedLocked(std::string_view error, std::string_view text);
  std::string getClientInfoUnsafe() const;
  std::chrono::nanoseconds readTimeout() const;
  asio::ip::tcp::socket& lowestLayer();

  mutable std::shared_mutex mu_;
  Server* server_;  // outlives every client: its io_context owns their tasks

  // State most clients never have, in a record made on first use (most
  // connections never go away, log in, become operators or keep lists).
  struct RareState {
    std::string away, account;
    std::string operName, operClass;  // the entry OPER matched
    bool operFromClassesFile = false;
    LetterSet snomasks;
    std::unordered_map<std::string, std::weak_ptr<Channel>> invites;  // lower-cased name -> channel
    std::vector<std::string> silence, monitor;
    std::string quitReason;  // set once the connection ends
  };
  // The record, made if there is none yet; mu_ held exclusively.
  RareState& rareLocked();
  std::string readRare(std::string RareState::*field) const;
  void writeRare(std::string RareState::*field, std::string v);
  // An AUTHENTICATE exchange under way: the session task's alone, no lock.
  struct SaslExchange {
    std::string mechanism, payload;
  };

  // Identity and state, guarded by mu_.
  std::string nick_, user_, realname_, host_, clientID_;
  std::unique_ptr<RareState> rare_;
  std::unordered_map<std::string, std::shared_ptr<Channel>> channels_;
  LetterSet modes_;
  // Read without the lock: the fan-out asks every recipient.
  std::atomic<uint32_t> capabilities_{0};
  static constexpr int kMaxWriteErrors = 3;
  int writeErrors_ = 0;
  bool oper_ = false;
  const bool ssl_;
  bool registered_ = false;
  bool disconnected_ = false;
  bool capNegotiation_ = false;
  bool waitingForPong_ = false;
  bool conn_ = true;  // false once cleanup closed the connection
  const std::string address_;
  const TimePoint connectTime_;
  TimePoint lastActivity_, lastMessage_, lastPong_;
  int64_t messageCount_ = 0;
  std::unique_ptr<SaslExchange> sasl_;

  // Connection, touched only on the loop (conn_, above, is under mu_).
  asio::io_context* loop_;
  std::optional<TcpSocket> plain_;
  std::unique_ptr<TlsStream> tls_;

  // After the connection fields: its owner record refers to them.
  OutputQueue output_;

  // Session state (strand only).
  // The longest line, CR LF counted: a full tag prefix and a full line.
  static constexpr uint32_t kLineCap = kMaxTagPrefix + kMaxUntaggedLine;
  LineReader lines_{kLineCap, LineReader::OverLong::Drop};
  // The read deadline and the registration limit, on the loop's list.
  Deadline deadline_{&Client::onDeadline};
  SteadyClock::time_point readDeadline_{};
  bool readTimedOut_ = false;
  bool sessionWaiting_ = false;
  bool registrationActive_ = false;
  bool registrationTimerFired_ = false;
  Phase phase_ = Phase::Start;
  bool lineDeadlineSet_ = false;
  uint8_t linesThisTurn_ = 0;
  uint32_t waitGen_ = 0;
  int operFailures_ = 0;  // failed OPER attempts on this connection
  SteadyClock::time_point sessionStart_{};
  // Work a handler deferred (OPER, SASL): made by deferToWorkers.
  struct Deferred {
    std::function<Continuation()> work;
    std::chrono::nanoseconds delay{};
    std::unique_ptr<asio::steady_timer> pause;
  };
  std::unique_ptr<Deferred> deferred_;
  SteadyClock::time_point registrationDeadline_{};
};

}  // namespace solvane
