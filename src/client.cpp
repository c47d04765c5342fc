/*
 * Holds the state of one connection and carries its output, timers and shutdown. Lines pass from
 * SendMessage or SendNumeric through SendLine into the output queue, which writes through TryWrite
 * and StartWrite and reports trouble through OnFailure. Most fields are guarded by mu_, methods
 * ending in Locked or Unsafe expect it to be held already, and capabilities are atomic bits.
 * Ending a client takes two steps: Close or a write failure marks it disconnected and wakes its
 * session, and closeSocket later shuts the socket itself. Fields few clients need live in a
 * separate record made on first write.
 */
#include "client.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <random>

#include "capabilities.h"
#include "labeled_response.h"
#include "net/handover.h"
#include "replies.h"
#include "channel.h"
#include "server.h"
#include "util/log.h"
#include "util/unicode.h"
#include "util/timefmt.h"

namespace solvane {

namespace {

// A client that stops reading may not pile up more than this.
constexpr size_t kMaxPendingOutput = 1 << 20;

// Yields 0 to n - 1, so n must be at least 1. The generator is per thread because std::mt19937 may
// not be shared between threads without a lock.
int randomBelow(int n) {
  thread_local std::mt19937 rng{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, n - 1)(rng);
}

std::string remoteHost(const TcpSocket& socket) {
  std::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  // The peer may already be gone, in which case the host is empty and log lines show "unknown".
  if (ec) return "";
  auto addr = ep.address();
  // An IPv4 peer on an IPv6 socket arrives in mapped form. Unwrapping it gives the plain dotted
  // address, so host masks match the same text on either kind of socket.
  if (addr.is_v6() && addr.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6()).to_string();
  return addr.to_string();
}

// One field read or written under the client's lock.
template <typename T>
T readLocked(std::shared_mutex& mu, const T& field) {
  // The returned copy is made before the lock is released, so callers never hold a reference into
  // guarded state.
  std::shared_lock lock(mu);
  return field;
}
template <typename T>
void writeLocked(std::shared_mutex& mu, T& field, T value) {
  std::unique_lock lock(mu);
  field = std::move(value);
}

}  // namespace

// Letters come out in ascending character code, whatever order they were set in: setting 'z' and
// then 'a' gives "az".
std::string LetterSet::Letters() const {
  std::string out;
  for (size_t c = 0; c < 128; ++c)
    if (bits_.test(c)) out.push_back(static_cast<char>(c));
  return out;
}

// Exactly one of plain and tls is expected. The host and the loop are read from these parameters
// before they are moved into plain_ and tls_. Members initialise in declaration order, not in the
// order written here, so the declarations must preserve that.
Client::Client(Key, Server& server, std::optional<TcpSocket> plain, std::unique_ptr<TlsStream> tls)
    : server_(&server),
      host_(remoteHost(plain ? *plain : tls->next_layer())),
      ssl_(tls != nullptr),
      address_(host_),
      connectTime_(Clock::now()),
      lastActivity_(connectTime_),
      lastMessage_(connectTime_),
      lastPong_(connectTime_),
      loop_(&static_cast<asio::io_context&>(asio::query(plain ? plain->get_executor() : tls->get_executor(),
                                                         asio::execution::context))),
      plain_(std::move(plain)),
      tls_(std::move(tls)),
      output_(*this, *loop_, kMaxPendingOutput, server.GetTimings().writeTimeout, plain_.has_value()) {
  // Host, connection time in seconds and a number from 0 to 9999, joined by underscores. A clash
  // between two connections from one host in the same second is unlikely but not impossible.
  clientID_ = Sprintf("%s_%d_%d", host_, UnixSeconds(connectTime_), randomBelow(10000));
  if (ssl_) modes_.Set('z', true);
}

Client::~Client() = default;

std::shared_ptr<Client> Client::NewClient(Server& server, TcpSocket socket) {
  std::error_code ec;
  // TryWrite writes straight to the descriptor, and on a blocking socket a slow reader would stall
  // the whole loop. Failures to set either option are ignored.
  socket.non_blocking(true, ec);
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  return std::make_shared<Client>(Key(), server, std::optional<TcpSocket>(std::move(socket)), nullptr);
}

std::shared_ptr<Client> Client::NewClient(Server& server, std::unique_ptr<TlsStream> stream) {
  std::error_code ec;
  stream->next_layer().set_option(asio::ip::tcp::no_delay(true), ec);
  return std::make_shared<Client>(Key(), server, std::nullopt, std::move(stream));
}

std::shared_ptr<void> Client::KeepAlive() { return shared_from_this(); }

asio::any_io_executor Client::Writer() { return loop_->get_executor(); }

// Only the loop writes, and never after the queue ran the close; TLS
// writes only through its stream.
long Client::TryWrite(const iovec* iov, int count) { return SocketWrite(plain_->native_handle(), iov, count); }

// The handler owns a reference to the client, so the stream and output_ outlive the write even if
// everyone else lets go. The bytes behind buffers must stay valid until WriteDone runs.
void Client::StartWrite(const std::vector<asio::const_buffer>& buffers) {
  auto done = [self = shared_from_this()](const std::error_code& ec, size_t n) { self->output_.WriteDone(ec, n); };
  if (tls_)
    asio::async_write(*tls_, buffers, std::move(done));
  else
    asio::async_write(*plain_, buffers, std::move(done));
}

void Client::OnFailure(std::string_view error, std::string_view line) {
  {
    // Marked before the session is woken, so that it finds the client disconnected when it looks.
    // The lock is released first and not held across the hand-over.
    std::unique_lock lock(mu_);
    markWriteFailedLocked(error, line);
  }
  wakeSession();  // the session ends and its cleanup closes the socket
}

TcpSocket& Client::lowestLayer() { return tls_ ? tls_->next_layer() : *plain_; }

std::shared_ptr<const Config> Client::GetConfig() const { return server_->GetConfig(); }

Registry& Client::GetRegistry() const { return server_->GetRegistry(); }

// ---- accessors ------------------------------------------------------------

std::string Client::Nick() const { return readLocked(mu_, nick_); }
std::string Client::User() const { return readLocked(mu_, user_); }
void Client::SetUser(std::string v) { writeLocked(mu_, user_, std::move(v)); }
std::string Client::Realname() const { return readLocked(mu_, realname_); }
void Client::SetRealname(std::string v) { writeLocked(mu_, realname_, std::move(v)); }
std::string Client::Host() const { return readLocked(mu_, host_); }
void Client::SetHost(std::string v) { writeLocked(mu_, host_, std::move(v)); }
TimePoint Client::LastActivity() const { return readLocked(mu_, lastActivity_); }
bool Client::IsRegistered() const { return readLocked(mu_, registered_); }
void Client::SetRegistered(bool v) { writeLocked(mu_, registered_, std::move(v)); }
bool Client::IsOper() const { return readLocked(mu_, oper_); }
bool Client::CapNegotiation() const { return readLocked(mu_, capNegotiation_); }
void Client::SetCapNegotiation(bool v) { writeLocked(mu_, capNegotiation_, std::move(v)); }
std::string Client::ClientID() const { return readLocked(mu_, clientID_); }
void Client::SetClientID(std::string v) { writeLocked(mu_, clientID_, std::move(v)); }

// The rare fields read empty while there is no record; clearing one makes
// none.
std::string Client::readRare(std::string RareState::*field) const {
  std::shared_lock lock(mu_);
  return rare_ ? (*rare_).*field : std::string();
}

void Client::writeRare(std::string RareState::*field, std::string v) {
  std::unique_lock lock(mu_);
  if (v.empty() && !rare_) return;
  rareLocked().*field = std::move(v);
}

std::string Client::Account() const { return readRare(&RareState::account); }
void Client::SetAccount(std::string v) { writeRare(&RareState::account, std::move(v)); }
std::string Client::OperClass() const { return readRare(&RareState::operClass); }
void Client::SetOperClass(std::string v) { writeRare(&RareState::operClass, std::move(v)); }
std::string Client::Away() const { return readRare(&RareState::away); }
void Client::SetAway(std::string v) { writeRare(&RareState::away, std::move(v)); }

// May create the record, so the caller must hold mu_ exclusively; a shared lock is not enough.
Client::RareState& Client::rareLocked() {
  if (!rare_) rare_ = std::make_unique<RareState>();
  return *rare_;
}

// Changes the field alone; nothing here tells the registry of the new nick.
void Client::setNickField(std::string nick) {
  std::unique_lock lock(mu_);
  nick_ = std::move(nick);
}

void Client::SetOperLogin(OperLogin login) {
  // All three fields change under one lock, so GetOperLogin cannot return the name of one login
  // with the class of another.
  std::unique_lock lock(mu_);
  RareState& rare = rareLocked();
  rare.operName = std::move(login.name);
  rare.operClass = std::move(login.operClass);
  rare.operFromClassesFile = login.fromClassesFile;
}

OperLogin Client::GetOperLogin() const {
  std::shared_lock lock(mu_);
  if (!rare_) return {};
  return {rare_->operName, rare_->operClass, rare_->operFromClassesFile};
}

// The registry lock precedes channel locks and those precede the client's, so mu_ is released
// before calling into the registry.
void Client::SetOper(bool v) {
  {
    std::unique_lock lock(mu_);
    oper_ = v;
  }
  GetRegistry().noteOper(shared_from_this(), v);
}

bool Client::HasMode(int letter) const {
  std::shared_lock lock(mu_);
  return modes_.Has(letter);
}

void Client::SetMode(int letter, bool on) {
  std::unique_lock lock(mu_);
  modes_.Set(letter, on);
}

std::string Client::GetModes() const {
  std::shared_lock lock(mu_);
  if (modes_.Empty()) return "";
  return "+" + modes_.Letters();
}

bool Client::HasCapability(std::string_view name) const {
  int bit = CapabilityBit(name);
  // A name with no bit counts as a capability the client does not have.
  if (bit < 0) return false;
  return (capabilities_.load(std::memory_order_acquire) >> bit) & 1U;
}

// Atomic or/and change just the one bit, so two threads switching different capabilities do not
// undo each other. Unknown names are ignored.
void Client::SetCapability(std::string_view name, bool on) {
  int bit = CapabilityBit(name);
  if (bit < 0) return;
  if (on)
    capabilities_.fetch_or(1U << bit, std::memory_order_acq_rel);
  else
    capabilities_.fetch_and(~(1U << bit), std::memory_order_acq_rel);
}

bool Client::AddChannel(const std::shared_ptr<Channel>& channel, std::string_view name) {
  std::string key = ToLower(name);
  std::unique_lock lock(mu_);
  // Checked under the same lock as the insertion: once disconnected_ is set, no channel can be
  // added any more. The caller has to handle false, as the channel was not recorded.
  if (disconnected_) return false;
  channels_[std::move(key)] = channel;
  return true;
}

void Client::RemoveChannel(const Channel& channel) {
  std::string key = ToLower(channel.Name());
  std::unique_lock lock(mu_);
  auto it = channels_.find(key);
  // Compares the channel itself as well as its name, so a late removal for an old channel leaves a
  // newer one of the same name in place.
  if (it != channels_.end() && it->second.get() == &channel) channels_.erase(it);
}

bool Client::IsInChannel(std::string_view name) const {
  std::string key = ToLower(name);
  std::shared_lock lock(mu_);
  return channels_.count(key) > 0;
}

size_t Client::ChannelCount() const {
  std::shared_lock lock(mu_);
  return channels_.size();
}

// Returns a copy, so callers can walk it without holding mu_ and may lock channels on the way. The
// shared pointers keep those channels alive meanwhile.
std::unordered_map<std::string, std::shared_ptr<Channel>> Client::GetChannels() const {
  std::shared_lock lock(mu_);
  return channels_;
}

void Client::AddInvite(const std::shared_ptr<Channel>& channel) {
  std::string key = ToLower(channel->Name());
  std::unique_lock lock(mu_);
  // A name reused by a newer channel replaces the stale entry.
  rareLocked().invites[std::move(key)] = channel;
}

bool Client::IsInvitedTo(const Channel& channel) const {
  std::string key = ToLower(channel.Name());
  // Needs a channel that a shared_ptr owns; otherwise shared_from_this throws.
  auto self = channel.shared_from_this();
  std::shared_lock lock(mu_);
  if (!rare_) return false;
  auto it = rare_->invites.find(key);
  // Compared by owner, not through lock(): an invitation to a channel that
  // has since been dropped does not carry over to a new one of that name.
  return it != rare_->invites.end() && !it->second.owner_before(self) && !self.owner_before(it->second);
}

void Client::RemoveInvite(const Channel& channel) {
  std::string key = ToLower(channel.Name());
  std::unique_lock lock(mu_);
  if (rare_) rare_->invites.erase(key);
}

void Client::TouchPong() {
  std::unique_lock lock(mu_);
  // Counts as activity too, so an idle client that answers pings stays within HealthCheck's
  // inactivity limit.
  lastPong_ = lastActivity_ = Clock::now();
  waitingForPong_ = false;
}

bool Client::HasSnomask(int letter) const {
  std::shared_lock lock(mu_);
  return rare_ && rare_->snomasks.Has(letter);
}

void Client::SetSnomask(int letter, bool on) {
  std::unique_lock lock(mu_);
  if (!on && !rare_) return;
  rareLocked().snomasks.Set(letter, on);
}

std::string Client::GetSnomasks() const {
  std::shared_lock lock(mu_);
  if (!rare_ || rare_->snomasks.Empty()) return "";
  return "+" + rare_->snomasks.Letters();
}

void Client::ClearSnomasks() {
  std::unique_lock lock(mu_);
  if (rare_) rare_->snomasks.Clear();
}

std::string Client::QuitReason() const {
  std::shared_lock lock(mu_);
  return rare_ ? rare_->quitReason : std::string();
}

void Client::setQuitReason(std::string_view reason) {
  std::unique_lock lock(mu_);
  if (reason.empty()) return;
  RareState& rare = rareLocked();
  // The first reason stays: after ForceDisconnect has set one, a later write failure cannot
  // replace it.
  if (rare.quitReason.empty()) rare.quitReason = reason;
}

// ---- information and checks -------------------------------------------------

std::string Client::getClientInfoUnsafe() const {
  // For callers that already hold mu_. Calling getClientInfo there would lock the mutex a second
  // time on the same thread, which std::shared_mutex does not allow.
  return Sprintf("%s@%s[%s]", nick_.empty() ? "unknown" : nick_,
                 host_.empty() ? "unknown" : host_, clientID_);
}

std::string Client::getClientInfo() const {
  std::shared_lock lock(mu_);
  return getClientInfoUnsafe();
}

std::string Client::Prefix() const {
  std::shared_lock lock(mu_);
  return Sprintf("%s!%s@%s", nick_, user_, host_);
}

bool Client::IsConnected() const {
  std::shared_lock lock(mu_);
  // Two flags, because they change at different moments: disconnected_ is set when the end is
  // decided, conn_ is cleared when the socket is closed.
  return conn_ && !disconnected_;
}

// Counts this message and returns true if the client is over its limit. The count returns to zero
// only after a pause longer than the window; messages spaced more closely keep adding up.
// Operators are exempt, and without a config nothing is limited.
bool Client::CheckFlood() {
  auto cfg = GetConfig();
  if (!cfg) return false;
  const Timings& t = server_->GetTimings();
  std::unique_lock lock(mu_);
  if (oper_) return false;
  auto now = Clock::now();
  // Before registration the limit is fixed: the 101st message of a run is the first to return
  // true.
  if (!registered_) {
    if (now - lastMessage_ > t.floodUnregisteredGap) messageCount_ = 0;
    ++messageCount_;
    lastMessage_ = now;
    return messageCount_ > 100;
  }
  // The configured seconds are raised to floodMinWindow if they are shorter, so a zero setting
  // still leaves a window.
  std::chrono::nanoseconds window =
      std::max<std::chrono::nanoseconds>(cfg->Limits.FloodSeconds * t.configSecond, t.floodMinWindow);
  if (now - lastMessage_ > window) messageCount_ = 0;
  ++messageCount_;
  lastMessage_ = now;
  // Three times the configured lines, kept between 15 and 100: a setting of 2 gives 15, 10 gives
  // 30 and 40 gives 100.
  int64_t maxLines = std::min<int64_t>(std::max<int64_t>(cfg->Limits.FloodLines, 5) * 3, 100);
  if (messageCount_ > maxLines) {
    Logf("Flood limit exceeded for %s: %d messages in %v (limit: %d)", getClientInfoUnsafe(),
         messageCount_, window, maxLines);
    return true;
  }
  return false;
}

// Tests run in order and the first failure supplies the reason, so a disconnected client is
// reported as that even if it is also idle.
std::pair<bool, std::string> Client::HealthCheck() const {
  const Timings& t = server_->GetTimings();
  std::shared_lock lock(mu_);
  if (disconnected_) return {false, "client marked as disconnected"};
  if (!conn_) return {false, "connection is nil"};
  if (writeErrors_ >= kMaxWriteErrors)
    return {false, Sprintf("too many write errors (%d/%d)", writeErrors_, kMaxWriteErrors)};
  auto now = Clock::now();
  auto maxInactive = registered_ ? t.maxInactiveRegistered : t.maxInactiveUnregistered;
  auto idle = std::chrono::duration_cast<std::chrono::nanoseconds>(now - lastActivity_);
  if (idle > maxInactive) return {false, Sprintf("inactive for %v (max: %v)", idle, maxInactive)};
  auto connected = std::chrono::duration_cast<std::chrono::nanoseconds>(now - connectTime_);
  // Measured from the connection time and not from the last activity, so a client cannot put it
  // off by sending lines.
  if (!registered_ && connected > t.registrationHealthLimit)
    return {false, Sprintf("registration timeout: connected %v ago but not registered", connected)};
  return {true, "healthy"};
}

// ---- output ---------------------------------------------------------------

void Client::SendMessage(std::string_view text) {
  if (text.empty()) return;
  SendLine(MakeLine(text));
}

void Client::SendLine(const SharedLine& line) {
  // Two bytes are no more than the line ending, so there is nothing to send.
  if (!line || line->size() <= 2) return;
  // A line held for a labeled response stops here, before both the log and the queue.
  if (LabeledResponse::Hold(*this, line)) return;
  if (DebugMode && IsConnected()) Logf(">>> SEND to %s: %s", getClientInfo(), LineText(line));
  // A closed queue is only logged: callers get no error and may send to a client that is going
  // away.
  if (output_.Push(line) == OutputQueue::Pushed::Closed)
    Logf("SendMessage: connection is nil for client %s", Nick());
}

// Source "srv" and message "NOTICE x :hi" give ":srv NOTICE x :hi". The two extra bytes reserved
// are the colon and the space.
void Client::SendFrom(std::string_view source, std::string_view message) {
  std::string text;
  text.reserve(source.size() + message.size() + 2);
  text.push_back(':');
  text.append(source);
  text.push_back(' ');
  text.append(message);
  SendMessage(text);
}

void Client::SendNumeric(int code, std::string_view message) {
  auto cfg = GetConfig();
  if (!cfg) return;
  // Before NICK the nick field reads "*": an empty field collapses when
  // clients split the line, and the next word would pass for the nick.
  std::string nick = Nick();
  SendLine(NumericLine(cfg->Server.Name, code, nick.empty() ? std::string_view("*") : nick, message));
}

// Requires mu_ held exclusively. Each failure is logged, but only the first changes state, as
// later ones find disconnected_ set.
void Client::markWriteFailedLocked(std::string_view error, std::string_view text) {
  Logf("Error sending message to %s: %v (msg: %.50s...)", getClientInfoUnsafe(), Error{std::string(error)},
       text);
  if (disconnected_) return;
  disconnected_ = true;
  ++writeErrors_;
  Logf("Client %s marked as disconnected after %d write errors", getClientInfoUnsafe(), writeErrors_);
  RareState& rare = rareLocked();
  // Written directly because setQuitReason would take mu_ again.
  if (rare.quitReason.empty()) rare.quitReason = "Write error";
}

// ---- timers -----------------------------------------------------------------

// The read deadline of the session's current wait, and the registration
// limit while it runs.
void Client::armTimer() {
  auto earliest = SteadyClock::time_point::max();
  if (sessionWaiting_) earliest = readDeadline_;
  // Once fired, the registration deadline drops out; otherwise a deadline in the past would be
  // armed over and over.
  if (registrationActive_ && !registrationTimerFired_) earliest = std::min(earliest, registrationDeadline_);
  // The maximum means no deadline is running. After closeSocket has cleared conn_ nothing is armed
  // again.
  if (earliest == SteadyClock::time_point::max() || !conn_) return;
  // A deadline that moved later is looked at again when the earlier fires.
  if (deadline_.Armed() && deadline_.At() <= earliest) return;
  DeadlineList::Of(*loop_).Arm(deadline_, earliest, shared_from_this());
}

void Client::onDeadline(void* client) { static_cast<Client*>(client)->onTimer(); }

// May fire before anything is due: if the read deadline moved from 10 to 40 seconds, the run at 10
// does nothing but arm the timer for 40.
void Client::onTimer() {
  auto now = SteadyClock::now();
  if (sessionWaiting_ && now >= readDeadline_) {
    // Set before the wait is interrupted, so the session can tell a timeout from another wake-up.
    readTimedOut_ = true;
    interruptWait();
  }
  if (registrationActive_ && !registrationTimerFired_ && now >= registrationDeadline_) {
    registrationTimerFired_ = true;
    // The session ends the client if it is still unregistered.
    if (!IsRegistered()) interruptWait();
  }
  armTimer();
}

// Handed over, not posted: it follows every line this thread sent the
// client before.
void Client::wakeSession() {
  HandOver(Writer(), [self = shared_from_this()] { self->interruptWait(); });
}

void Client::closeSocket() {
  std::error_code ec;
  // Close reuses ec, so a failed shutdown, common when the peer left first, is not logged; only an
  // error from close is.
  lowestLayer().shutdown(asio::socket_base::shutdown_both, ec);
  lowestLayer().close(ec);
  if (ec) Logf("Error closing connection for %s: %v", getClientInfo(), ec);
  DeadlineList::Of(*loop_).Cancel(deadline_);
  // Taken only now because getClientInfo above locks mu_ itself.
  std::unique_lock lock(mu_);
  conn_ = false;
}

// Leaves the socket open: it marks the client, stops the queue from taking new lines and wakes the
// session. The flag is set before the wake-up, so the session finds it when it runs.
void Client::Close() {
  // What this thread sent the client goes ahead of the flag its session reads.
  HandOverNow();
  {
    std::unique_lock lock(mu_);
    disconnected_ = true;
  }
  output_.StopAccepting();
  wakeSession();
}

void Client::ForceDisconnect(std::string_view reason) {
  Logf("Force disconnecting client %s: %s", getClientInfo(), reason);
  // Recorded before anything is sent, so a write error caused by the ERROR line does not become
  // the quit reason.
  setQuitReason(reason);
  bool hasConn;
  {
    // Copied out and the lock released, since SendMessage can lock mu_ on its way.
    std::shared_lock lock(mu_);
    hasConn = conn_;
  }
  // Has to precede Close, after which the queue accepts no more lines.
  if (hasConn) SendMessage(Sprintf("ERROR :%s", reason));
  Close();
}

}  // namespace solvane
