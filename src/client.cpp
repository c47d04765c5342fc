#include "client.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <random>

#include "capabilities.h"
#include "channel.h"
#include "server.h"
#include "util/log.h"
#include "util/unicode.h"

namespace solvane {

thread_local const Client* Client::currentSession = nullptr;
thread_local std::vector<std::shared_ptr<Client>>* Client::deferredWrites = nullptr;

namespace {

// A client that stops reading may not pile up more than this.
constexpr size_t kMaxPendingOutput = 1 << 20;

int randomBelow(int n) {
  thread_local std::mt19937 rng{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, n - 1)(rng);
}

std::string remoteHost(const TcpSocket& socket) {
  std::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (ec) return "";
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6()).to_string();
  return addr.to_string();
}

int64_t unixSeconds(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

SharedLine MakeLine(std::string_view text) {
  auto line = std::make_shared<std::string>();
  line->reserve(text.size() + 2);
  line->append(text);
  line->append("\r\n");
  return line;
}

std::string LetterSet::Letters() const {
  std::string out;
  for (size_t c = 0; c < 128; ++c)
    if (bits_.test(c)) out.push_back(static_cast<char>(c));
  return out;
}

Client::Client(Server& server, std::string host, bool ssl, asio::any_io_executor strand)
    : server_(&server),
      host_(host),
      ssl_(ssl),
      address_(std::move(host)),
      connectTime_(Clock::now()),
      lastActivity_(connectTime_),
      lastMessage_(connectTime_),
      lastPong_(connectTime_),
      strand_(std::move(strand)),
      timer_(strand_) {
  clientID_ = Sprintf("%s_%d_%d", host_, unixSeconds(connectTime_), randomBelow(10000));
  if (ssl_) modes_.Set('z', true);
}

Client::~Client() = default;

std::shared_ptr<Client> Client::NewClient(Server& server, TcpSocket socket) {
  std::string host = remoteHost(socket);
  auto executor = socket.get_executor();
  std::shared_ptr<Client> c(new Client(server, std::move(host), false, executor));
  std::error_code ec;
  socket.non_blocking(true, ec);
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  c->plain_ = std::make_unique<TcpSocket>(std::move(socket));
  c->fd_ = c->plain_->native_handle();
  return c;
}

std::shared_ptr<Client> Client::NewClient(Server& server,
                                          std::unique_ptr<TlsStream> stream) {
  std::string host = remoteHost(stream->next_layer());
  auto executor = stream->get_executor();
  std::shared_ptr<Client> c(new Client(server, std::move(host), true, executor));
  std::error_code ec;
  stream->next_layer().set_option(asio::ip::tcp::no_delay(true), ec);
  c->tls_ = std::move(stream);
  return c;
}

TcpSocket& Client::lowestLayer() { return tls_ ? tls_->next_layer() : *plain_; }

std::shared_ptr<const Config> Client::GetConfig() const { return server_->GetConfig(); }

// ---- accessors ------------------------------------------------------------

#define SOLVANE_GETTER(Type, Name, field)      \
  Type Client::Name() const {                  \
    std::shared_lock lock(mu_);                \
    return field;                              \
  }
#define SOLVANE_SETTER(Type, Name, field)      \
  void Client::Name(Type v) {                  \
    std::unique_lock lock(mu_);                \
    field = std::move(v);                      \
  }

SOLVANE_GETTER(std::string, Nick, nick_)
SOLVANE_GETTER(std::string, User, user_)
SOLVANE_SETTER(std::string, SetUser, user_)
SOLVANE_GETTER(std::string, Realname, realname_)
SOLVANE_SETTER(std::string, SetRealname, realname_)
SOLVANE_GETTER(std::string, Host, host_)
SOLVANE_SETTER(std::string, SetHost, host_)
SOLVANE_GETTER(std::string, Account, account_)
SOLVANE_SETTER(std::string, SetAccount, account_)
SOLVANE_GETTER(TimePoint, LastActivity, lastActivity_)
SOLVANE_GETTER(std::string, OperClass, operClass_)
SOLVANE_SETTER(std::string, SetOperClass, operClass_)
SOLVANE_GETTER(bool, IsRegistered, registered_)
SOLVANE_SETTER(bool, SetRegistered, registered_)
SOLVANE_GETTER(bool, IsOper, oper_)
SOLVANE_GETTER(std::string, Away, away_)
SOLVANE_SETTER(std::string, SetAway, away_)
SOLVANE_GETTER(bool, CapNegotiation, capNegotiation_)
SOLVANE_SETTER(bool, SetCapNegotiation, capNegotiation_)
SOLVANE_GETTER(std::string, ClientID, clientID_)
SOLVANE_SETTER(std::string, SetClientID, clientID_)

#undef SOLVANE_GETTER
#undef SOLVANE_SETTER

void Client::setNickField(std::string nick) {
  std::unique_lock lock(mu_);
  nick_ = std::move(nick);
}

void Client::SetOperLogin(OperLogin login) {
  std::unique_lock lock(mu_);
  operName_ = std::move(login.name);
  operClass_ = std::move(login.operClass);
  operFromClassesFile_ = login.fromClassesFile;
}

OperLogin Client::GetOperLogin() const {
  std::shared_lock lock(mu_);
  return {operName_, operClass_, operFromClassesFile_};
}

void Client::SetOper(bool v) {
  {
    std::unique_lock lock(mu_);
    oper_ = v;
  }
  server_->noteOper(shared_from_this(), v);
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
  if (bit < 0) return false;
  return (capabilities_.load(std::memory_order_acquire) >> bit) & 1U;
}

void Client::SetCapability(std::string_view name, bool on) {
  int bit = CapabilityBit(name);
  if (bit < 0) return;
  if (on)
    capabilities_.fetch_or(1U << bit, std::memory_order_acq_rel);
  else
    capabilities_.fetch_and(~(1U << bit), std::memory_order_acq_rel);
}

void Client::AddChannel(const std::shared_ptr<Channel>& channel, std::string_view name) {
  std::string key = ToLower(name);
  std::unique_lock lock(mu_);
  channels_[std::move(key)] = channel;
}

void Client::RemoveChannel(std::string_view name) {
  std::string key = ToLower(name);
  std::unique_lock lock(mu_);
  channels_.erase(key);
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

std::unordered_map<std::string, std::shared_ptr<Channel>> Client::GetChannels() const {
  std::shared_lock lock(mu_);
  return channels_;
}

void Client::AddInvite(const std::shared_ptr<Channel>& channel) {
  std::string key = ToLower(channel->Name());
  std::unique_lock lock(mu_);
  // A name reused by a newer channel replaces the stale entry.
  invites_[std::move(key)] = channel;
}

bool Client::IsInvitedTo(const Channel& channel) const {
  std::string key = ToLower(channel.Name());
  auto self = channel.shared_from_this();
  std::shared_lock lock(mu_);
  auto it = invites_.find(key);
  // Compared by owner, not through lock(): an invitation to a channel that
  // has since been dropped does not carry over to a new one of that name.
  return it != invites_.end() && !it->second.owner_before(self) && !self.owner_before(it->second);
}

void Client::RemoveInvite(const Channel& channel) {
  std::string key = ToLower(channel.Name());
  std::unique_lock lock(mu_);
  invites_.erase(key);
}

void Client::TouchPong() {
  std::unique_lock lock(mu_);
  lastPong_ = lastActivity_ = Clock::now();
  waitingForPong_ = false;
}

bool Client::HasSnomask(int letter) const {
  std::shared_lock lock(mu_);
  return snomasks_.Has(letter);
}

void Client::SetSnomask(int letter, bool on) {
  std::unique_lock lock(mu_);
  snomasks_.Set(letter, on);
}

std::string Client::GetSnomasks() const {
  std::shared_lock lock(mu_);
  if (snomasks_.Empty()) return "";
  return "+" + snomasks_.Letters();
}

void Client::ClearSnomasks() {
  std::unique_lock lock(mu_);
  snomasks_.Clear();
}

std::string Client::QuitReason() const {
  std::shared_lock lock(mu_);
  return quitReason_;
}

void Client::setQuitReason(std::string_view reason) {
  std::unique_lock lock(mu_);
  if (quitReason_.empty()) quitReason_ = reason;
}

// ---- information and checks -------------------------------------------------

std::string Client::getClientInfoUnsafe() const {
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
  return conn_ && !disconnected_;
}

bool Client::CheckFlood() {
  auto cfg = GetConfig();
  if (!cfg) return false;
  const Timings& t = server_->GetTimings();
  std::unique_lock lock(mu_);
  if (oper_) return false;
  auto now = Clock::now();
  if (!registered_) {
    if (now - lastMessage_ > t.floodUnregisteredGap) messageCount_ = 0;
    ++messageCount_;
    lastMessage_ = now;
    return messageCount_ > 100;
  }
  std::chrono::nanoseconds window =
      std::max<std::chrono::nanoseconds>(cfg->Limits.FloodSeconds * t.configSecond, t.floodMinWindow);
  if (now - lastMessage_ > window) messageCount_ = 0;
  ++messageCount_;
  lastMessage_ = now;
  int64_t maxLines = std::min<int64_t>(std::max<int64_t>(cfg->Limits.FloodLines, 5) * 3, 100);
  if (messageCount_ > maxLines) {
    Logf("Flood limit exceeded for %s: %d messages in %v (limit: %d)", getClientInfoUnsafe(),
         messageCount_, window, maxLines);
    return true;
  }
  return false;
}

std::pair<bool, std::string> Client::HealthCheck() const {
  const Timings& t = server_->GetTimings();
  std::shared_lock lock(mu_);
  if (disconnected_) return {false, "client marked as disconnected"};
  if (!conn_) return {false, "connection is nil"};
  if (writeErrors_ >= maxWriteErrors_)
    return {false, Sprintf("too many write errors (%d/%d)", writeErrors_, maxWriteErrors_)};
  auto now = Clock::now();
  auto maxInactive = registered_ ? t.maxInactiveRegistered : t.maxInactiveUnregistered;
  auto idle = std::chrono::duration_cast<std::chrono::nanoseconds>(now - lastActivity_);
  if (idle > maxInactive) return {false, Sprintf("inactive for %v (max: %v)", idle, maxInactive)};
  auto connected = std::chrono::duration_cast<std::chrono::nanoseconds>(now - connectTime_);
  if (!registered_ && connected > t.registrationHealthLimit)
    return {false, Sprintf("registration timeout: connected %v ago but not registered", connected)};
  return {true, "healthy"};
}

// ---- output ---------------------------------------------------------------

void Client::SendMessage(std::string_view text) {
  if (text.empty()) return;
  SendLine(MakeLine(text));
}

void Client::SendLine(const SharedLine& line) { sendLine(line, true); }

void Client::QueueLine(const SharedLine& line) { sendLine(line, false); }

void Client::sendLine(const SharedLine& line, bool mayWrite) {
  if (!line || line->size() <= 2) return;
  std::unique_lock lock(mu_);
  if (!conn_) {
    Logf("SendMessage: connection is nil for client %s", nick_);
    return;
  }
  if (disconnected_) return;
  if (DebugMode)
    Logf(">>> SEND to %s: %s", getClientInfoUnsafe(),
         std::string_view(*line).substr(0, line->size() - 2));
  if (pendingBytes_ + line->size() > kMaxPendingOutput) {
    markWriteFailedLocked(Sprintf("send queue over %d bytes", kMaxPendingOutput),
                          std::string_view(*line).substr(0, line->size() - 2));
    pending_.clear();
    pendingBytes_ = 0;
    lock.unlock();
    wakeSession();
    return;
  }
  pending_.push_back(line);
  pendingBytes_ += line->size();
  if (writing_) return;  // the running write picks the line up
  writing_ = true;
  // Lines a session queues for itself while handling a command are
  // gathered into one write on its strand. A line from elsewhere to an idle
  // plain connection is written at once from this thread; inside a large
  // fan-out the connection joins a batch that one worker writes out.
  if (!mayWrite || fd_ < 0 || pending_.size() != 1 || currentSession == this) {
    lock.unlock();
    asio::post(strand_, [self = shared_from_this()] { self->flush(); });
    return;
  }
  if (deferredWrites) {
    lock.unlock();
    deferredWrites->push_back(shared_from_this());
    return;
  }
  writeNow(lock);
}

// Writes what is pending with one non-blocking system call from the calling
// thread; the strand takes over whatever is left. Called with writing_ set
// by this caller (so no other write runs) and the lock held.
void Client::writeNow(std::unique_lock<std::shared_mutex>& lock) {
  if (!conn_ || fd_ < 0 || writeFailed_ || pending_.empty()) {
    lock.unlock();
    asio::post(strand_, [self = shared_from_this()] { self->flush(); });
    return;
  }
  constexpr size_t kMaxIov = 64;
  iovec iov[kMaxIov];
  size_t count = 0;
  for (const auto& line : pending_) {
    if (count == kMaxIov) break;
    size_t skip = count == 0 ? headOffset_ : 0;
    iov[count].iov_base = const_cast<char*>(line->data() + skip);
    iov[count].iov_len = line->size() - skip;
    ++count;
  }
  // The lines stay in pending_ (others may append behind them); their bytes
  // do not move while this write runs.
  directWriting_ = true;
  lock.unlock();
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = count;
  ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
  int err = n < 0 ? errno : 0;
  lock.lock();
  directWriting_ = false;
  if (n > 0) {
    size_t left = static_cast<size_t>(n);
    while (left > 0 && !pending_.empty()) {
      size_t rest = pending_.front()->size() - headOffset_;
      if (left < rest) {
        headOffset_ += left;
        pendingBytes_ -= left;
        break;
      }
      left -= rest;
      pendingBytes_ -= rest;
      headOffset_ = 0;
      pending_.erase(pending_.begin());
    }
    if (writeErrors_ > 0) {
      writeErrors_ = 0;
      lastWriteError_ = TimePoint{};
    }
    if (pending_.empty() && !closeAfterDirect_) {
      writing_ = false;
      return;
    }
  } else if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
    std::string_view first = *pending_.front();
    markWriteFailedLocked(std::error_code(err, std::system_category()).message(), first.substr(0, first.size() - 2));
    pending_.clear();
    pendingBytes_ = 0;
    headOffset_ = 0;
  }
  lock.unlock();
  asio::post(strand_, [self = shared_from_this()] { self->flush(); });
}

void Client::writeDeferred(const std::vector<std::shared_ptr<Client>>& clients) {
  for (const auto& c : clients) {
    std::unique_lock lock(c->mu_);
    c->writeNow(lock);
  }
}

Client::QueuedWrites::QueuedWrites(bool on) : previous_(deferredWrites) {
  if (on && !deferredWrites) deferredWrites = &batch_;
}

Client::QueuedWrites::~QueuedWrites() {
  if (deferredWrites != &batch_) return;
  deferredWrites = previous_;
  if (batch_.empty()) return;
  // A few workers each write a share, instead of a wake-up per recipient.
  constexpr size_t kShare = 32;
  asio::io_context& io = batch_.front()->server_->Context();
  for (size_t i = 0; i < batch_.size(); i += kShare) {
    std::vector<std::shared_ptr<Client>> share(batch_.begin() + static_cast<std::ptrdiff_t>(i),
                                               batch_.begin() + static_cast<std::ptrdiff_t>(std::min(batch_.size(), i + kShare)));
    if (i + kShare >= batch_.size()) {
      writeDeferred(share);  // the last share is written by this thread
    } else {
      asio::post(io, [share = std::move(share)] { writeDeferred(share); });
    }
  }
}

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
  SendFrom(cfg->Server.Name, Sprintf("%03d %s %s", code, Nick(), message));
}

void Client::markWriteFailedLocked(std::string_view error, std::string_view text) {
  Logf("Error sending message to %s: %v (msg: %.50s...)", getClientInfoUnsafe(), Error{std::string(error)},
       text);
  writeFailed_ = true;
  if (disconnected_) return;
  disconnected_ = true;
  ++writeErrors_;
  lastWriteError_ = Clock::now();
  Logf("Client %s marked as disconnected after %d write errors", getClientInfoUnsafe(), writeErrors_);
  if (quitReason_.empty()) quitReason_ = "Write error";
}

void Client::flush() {
  size_t inflightOffset = 0;
  {
    std::unique_lock lock(mu_);
    if (!conn_ || writeFailed_) {
      pending_.clear();
      pendingBytes_ = 0;
      headOffset_ = 0;
      writing_ = false;
      bool close = closeAfterDirect_;
      lock.unlock();
      wakeSession();
      if (close) closeConnection();
      return;
    }
    if (pending_.empty()) {
      writing_ = false;
      if (pending_.capacity() > 8) std::vector<SharedLine>().swap(pending_);
      if (closeAfterDirect_) closeWhenFlushed_ = true;
      lock.unlock();
      // An idle connection keeps no output buffers.
      if (inflight_.capacity() > 8) std::vector<SharedLine>().swap(inflight_);
      if (iov_.capacity() > 8) std::vector<asio::const_buffer>().swap(iov_);
      if (closeWhenFlushed_) closeConnection();
      return;
    }
    inflight_.swap(pending_);
    pendingBytes_ = 0;
    inflightOffset = headOffset_;
    headOffset_ = 0;
    writeStarted_ = SteadyClock::now();
  }
  iov_.clear();
  for (const auto& line : inflight_) iov_.emplace_back(asio::buffer(*line));
  iov_.front() += inflightOffset;
  armTimer();
  auto done = [self = shared_from_this()](const std::error_code& ec, size_t) { self->onWriteDone(ec); };
  if (tls_)
    asio::async_write(*tls_, iov_, std::move(done));
  else
    asio::async_write(*plain_, iov_, std::move(done));
}

void Client::onWriteDone(const std::error_code& ec) {
  if (ec) {
    {
      std::unique_lock lock(mu_);
      std::string_view first = inflight_.empty() ? std::string_view() : std::string_view(*inflight_.front());
      if (first.size() >= 2) first.remove_suffix(2);
      if (!writeFailed_) markWriteFailedLocked(ec.message(), first);
      writing_ = false;
      pending_.clear();
      pendingBytes_ = 0;
    }
    inflight_.clear();
    wakeSession();
    if (closeWhenFlushed_) closeConnection();
    return;
  }
  inflight_.clear();
  {
    std::unique_lock lock(mu_);
    if (writeErrors_ > 0) {
      writeErrors_ = 0;
      lastWriteError_ = TimePoint{};
    }
  }
  flush();
}

// ---- timers -----------------------------------------------------------------

void Client::armTimer() {
  auto earliest = SteadyClock::time_point::max();
  if (sessionWaiting_) earliest = std::min(earliest, readDeadline_);
  {
    std::shared_lock lock(mu_);
    if (writing_ && writeStarted_ != SteadyClock::time_point{})
      earliest = std::min(earliest, writeStarted_ + server_->GetTimings().writeTimeout);
  }
  if (closeWhenFlushed_) earliest = std::min(earliest, closeDeadline_);
  if (earliest == SteadyClock::time_point::max() || !conn_) return;
  if (timerArmed_ && timerAt_ <= earliest) return;
  timerArmed_ = true;
  timerAt_ = earliest;
  uint64_t gen = ++timerGen_;
  timer_.expires_at(earliest);
  timer_.async_wait([self = shared_from_this(), gen](const std::error_code& ec) {
    if (ec || gen != self->timerGen_) return;
    self->timerArmed_ = false;
    self->onTimer();
  });
}

void Client::onTimer() {
  auto now = SteadyClock::now();
  if (sessionWaiting_ && now >= readDeadline_) {
    readTimedOut_ = true;
    readCancel_.emit(asio::cancellation_type::all);
  }
  bool writeStuck = false;
  {
    std::unique_lock lock(mu_);
    if (writing_ && !writeFailed_ && !inflight_.empty() &&
        now - writeStarted_ >= server_->GetTimings().writeTimeout) {
      std::string_view first(*inflight_.front());
      first.remove_suffix(2);
      markWriteFailedLocked("i/o timeout", first);
      writeStuck = true;
    }
  }
  if (writeStuck) {
    // Abort the stuck write; the session ends and cleanup closes the socket.
    std::error_code ec;
    lowestLayer().cancel(ec);
    wakeSession();
  }
  if (closeWhenFlushed_ && now >= closeDeadline_) closeConnection();
  armTimer();
}

void Client::wakeSession() {
  asio::post(strand_, [self = shared_from_this()] {
    if (self->sessionWaiting_) self->readCancel_.emit(asio::cancellation_type::all);
  });
}

void Client::closeConnection() {
  if (!conn_) return;
  {
    // A sender thread may be writing to the descriptor right now: it closes
    // the connection when it is done.
    std::unique_lock lock(mu_);
    if (directWriting_) {
      closeAfterDirect_ = true;
      return;
    }
    fd_ = -1;  // no sender may touch the descriptor from here on
  }
  std::error_code ec;
  lowestLayer().shutdown(asio::socket_base::shutdown_both, ec);
  lowestLayer().close(ec);
  if (ec) Logf("Error closing connection for %s: %v", getClientInfo(), ec);
  timer_.cancel();
  std::unique_lock lock(mu_);
  conn_ = false;
}

void Client::Close() {
  {
    std::unique_lock lock(mu_);
    disconnected_ = true;
  }
  wakeSession();
}

void Client::ForceDisconnect(std::string_view reason) {
  Logf("Force disconnecting client %s: %s", getClientInfo(), reason);
  setQuitReason(reason);
  bool hasConn;
  {
    std::shared_lock lock(mu_);
    hasConn = conn_;
  }
  if (hasConn) SendMessage(Sprintf("ERROR :%s", reason));
  Close();
}

}  // namespace solvane
