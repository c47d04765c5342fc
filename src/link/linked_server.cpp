#include "link/linked_server.h"

#include <utility>

#include "log_redaction.h"
#include "net/line_reader.h"
#include "server.h"
#include "util/log.h"
#include "util/passwords.h"
#include "util/task_failure.h"
#include "util/unicode.h"

namespace solvane {
namespace {

// Bytes asked for by one read.
constexpr size_t kReadSize = 4096;

}  // namespace

// One command of the link protocol.
struct LinkedServer::Command {
  std::string_view name;
  void (LinkedServer::*handler)(const Words& params);
};

std::shared_ptr<LinkedServer> LinkedServer::NewOutgoing(Server& server, const LinkEntry& entry) {
  auto link =
      std::shared_ptr<LinkedServer>(new LinkedServer(server, server.NextLoop(), entry));
  link->name_ = entry.Name;
  return link;
}

std::shared_ptr<LinkedServer> LinkedServer::NewIncoming(Server& server, asio::ip::tcp::socket socket,
                                                        std::string password) {
  LinkEntry entry;
  entry.Password = std::move(password);
  Strand strand = socket.get_executor();
  auto link = std::shared_ptr<LinkedServer>(new LinkedServer(server, std::move(strand), entry));
  link->conn_ = link->newConnection(std::move(socket));
  link->address_ = link->conn_->RemoteAddress();
  link->connected_ = true;
  return link;
}

LinkedServer::LinkedServer(Server& server, Strand strand, const LinkEntry& entry)
    : server_(server),
      strand_(std::move(strand)),
      host_(entry.Host),
      port_(entry.Port),
      password_(entry.Password),
      hub_(entry.Hub),
      description_(entry.Description),
      lastPing_(std::chrono::system_clock::now()) {}

LinkedServer::~LinkedServer() = default;

std::shared_ptr<LinkConnection> LinkedServer::newConnection(asio::ip::tcp::socket socket) {
  return LinkConnection::New(server_, std::move(socket),
                             [weak = weak_from_this()](LinkConnection& conn, std::string_view error) {
                               if (auto self = weak.lock()) self->onWriteFailure(&conn, error);
                             });
}

std::string LinkedServer::Name() const {
  std::shared_lock lock(mu_);
  return name_.empty() ? address_ : name_;
}

bool LinkedServer::IsConnected() const {
  std::shared_lock lock(mu_);
  return connected_;
}

void LinkedServer::Retire() {
  std::unique_lock lock(mu_);
  retired_ = true;
}

bool LinkedServer::IsRetired() const {
  std::shared_lock lock(mu_);
  return retired_;
}

LinkedServer::TimePoint LinkedServer::LastPing() const {
  std::shared_lock lock(mu_);
  return lastPing_;
}

std::shared_ptr<LinkConnection> LinkedServer::connection() const {
  std::shared_lock lock(mu_);
  return connected_ ? conn_ : nullptr;
}

bool LinkedServer::isCurrent(const std::shared_ptr<LinkConnection>& conn) const {
  std::shared_lock lock(mu_);
  return connected_ && conn_ == conn;
}

size_t LinkedServer::QueuedBytes() const {
  auto conn = connection();
  return conn ? conn->QueuedBytes() : 0;
}

// ---- connection ------------------------------------------------------------

asio::awaitable<std::optional<std::string>> LinkedServer::Connect() {
  std::string name = Name();
  {
    std::unique_lock lock(mu_);
    if (connected_ || dialing_) co_return Sprintf("server %s is already connected", name);
    dialing_ = true;
  }
  std::string address =
      host_.find(':') != std::string::npos ? Sprintf("[%s]:%d", host_, port_) : Sprintf("%s:%d", host_, port_);
  auto dialed = co_await LinkConnection::Dial(strand_, host_, port_, address, server_.GetTimings().linkDialTimeout);
  if (auto* error = std::get_if<std::string>(&dialed)) {
    std::unique_lock lock(mu_);
    dialing_ = false;
    co_return Sprintf("failed to connect to %s: %v", name, Error{*error});
  }
  auto conn = newConnection(std::move(std::get<asio::ip::tcp::socket>(dialed)));
  bool refused;
  {
    std::unique_lock lock(mu_);
    dialing_ = false;
    // Checked under the lock that RemoveLinkedServer's Retire and the
    // shutdown's Disconnect take: a link they have dealt with stays down.
    refused = retired_ || server_.IsShuttingDown();
    if (!refused) {
      conn_ = conn;
      connected_ = true;
    }
  }
  if (refused) {
    conn->Close();
    co_return Sprintf("server %s is not connected", name);
  }
  Logf("Connected to server %s at %s", name, address);
  asio::co_spawn(strand_, readLoop(conn),
                 [](std::exception_ptr e) { LogTaskFailure("Panic in server link handler", e); });
  SendServerAuth();
  co_return std::nullopt;
}

std::shared_ptr<LinkConnection> LinkedServer::takeConnection(const LinkConnection* only) {
  std::unique_lock lock(mu_);
  if (!connected_ || (only && conn_.get() != only)) return nullptr;
  connected_ = false;
  return std::move(conn_);
}

void LinkedServer::Disconnect() {
  auto conn = takeConnection(nullptr);
  if (!conn) return;
  conn->Close();
  Logf("Disconnected from server %s", Name());
}

void LinkedServer::disconnect(const std::shared_ptr<LinkConnection>& conn) {
  bool current = takeConnection(conn.get()) != nullptr;
  // Closed either way: a connection the link already gave up on is closed
  // once more (that does nothing).
  conn->Close();
  if (current) Logf("Disconnected from server %s", Name());
}

void LinkedServer::onWriteFailure(const LinkConnection* conn, std::string_view error) {
  Logf("Error sending message to server %s: %v", Name(), Error{std::string(error)});
  // The read loop ends at once and the socket closes.
  if (auto failed = takeConnection(conn)) failed->Close();
}

std::optional<std::string> LinkedServer::SendMessage(std::string_view line) {
  auto conn = connection();
  if (conn && conn->Send(MakeLine(line))) return std::nullopt;
  return Sprintf("server %s is not connected", Name());
}

void LinkedServer::SendServerAuth() {
  auto cfg = server_.GetConfig();
  SendMessage(Sprintf("PASS %s", password_));
  SendMessage(Sprintf("SERVER %s 1 :%s", cfg->Server.Name, cfg->Server.Description));
  Logf("Sent authentication to server %s", Name());
}

// ---- read loop ---------------------------------------------------------------

asio::awaitable<void> LinkedServer::Handle() {
  auto conn = connection();
  if (conn) co_await readLoop(std::move(conn));
}

asio::awaitable<void> LinkedServer::readLoop(std::shared_ptr<LinkConnection> conn) {
  auto self = shared_from_this();
  const auto timeout = server_.GetTimings().linkReadTimeout;
  std::optional<std::string> fault;
  try {
    // The bound counts the line feed; kMaxLinkLine is the line before it.
    LineReader lines(kMaxLinkLine + 1);
    std::vector<char> chunk(kReadSize);
    while (isCurrent(conn)) {
      auto read = co_await conn->ReadSome(asio::buffer(chunk), timeout);
      if (read.ec) {
        if (isCurrent(conn)) {
          std::string reason = read.timedOut ? conn->ReadErrorPrefix() + ": i/o timeout"
                               : read.ec == asio::error::eof ? std::string("EOF")
                                                             : conn->ReadErrorPrefix() + ": " + read.ec.message();
          Logf("Read error from server %s: %v", Name(), Error{reason});
        }
        break;
      }
      // The chunk is read into again only once the reader wants more.
      lines.Feed(std::string_view(chunk.data(), read.bytes));
      auto status = LineReader::Status::Line;
      std::string_view line;
      while ((status = lines.Next(line)) == LineReader::Status::Line) {
        std::string_view text = TrimSpace(line);
        if (!text.empty() && isCurrent(conn)) co_await handleServerMessage(text);
      }
      // A line may not grow without bound while its line feed is awaited.
      if (status == LineReader::Status::TooLong) {
        if (isCurrent(conn)) Logf("Read error from server %s: %v", Name(), Error{"line too long"});
        break;
      }
    }
  } catch (const std::exception& e) {
    fault = e.what();
  }
  if (fault) Logf("Panic in server link handler for %s: %v", Name(), Error{*fault});
  endHandshake();
  disconnect(conn);
}

void LinkedServer::endHandshake() {
  if (auto hook = std::exchange(onHandshakeEnd_, nullptr)) hook();
}

// The words after the command word; a first word starting with ':' is the
// peer's source prefix and is dropped.
asio::awaitable<void> LinkedServer::handleServerMessage(std::string_view line) {
  Words words = SplitFields(line);
  // A PASS line is logged up to its command word: the password stays out.
  // Control bytes show escaped: the peer's text cannot forge log lines or
  // drive a terminal that shows the log.
  Logf("Received from server %s: %s", Name(), VisibleControls(RedactCredentials(line, words)));
  size_t first = !words.empty() && words[0].front() == ':' ? 1 : 0;
  if (first >= words.size()) co_return;
  std::string command = ToUpper(words[first]);
  Words params(words.begin() + static_cast<std::ptrdiff_t>(first) + 1, words.end());
  if (command == "PASS") {
    co_await handlePass(params);
    co_return;
  }
  static constexpr Command kCommands[] = {
      {"SERVER", &LinkedServer::handleServer},
      {"PING", &LinkedServer::handlePing},
      {"PONG", &LinkedServer::handleServerPong},
      {"SQUIT", &LinkedServer::handleSquit},
  };
  for (const auto& c : kCommands) {
    if (c.name == command) {
      (this->*c.handler)(params);
      co_return;
    }
  }
  // What the peer says about its users and channels is recorded only.
  static constexpr std::string_view kRemote[] = {"NICK", "USER", "JOIN", "PART", "QUIT", "PRIVMSG"};
  for (std::string_view r : kRemote) {
    if (r == command) {
      Logf("Remote %s from %s: %s", command, Name(), VisibleControls(JoinWords(params, 0)));
      co_return;
    }
  }
  Logf("Unknown server command from %s: %s", Name(), VisibleControls(command));
}

// PASS <password>
asio::awaitable<void> LinkedServer::handlePass(const Words& params) {
  if (params.empty()) {
    Logf("Invalid PASS from server %s", Name());
    Disconnect();
    co_return;
  }
  // An empty linking.password admits nobody.
  bool accepted = false;
  if (IsPasswordHashed(password_)) {
    // A hash takes tens of milliseconds: it is checked on the worker pool,
    // not on an I/O thread. (A named job: see Client::runDeferred.)
    auto job = [stored = password_, given = std::string(params[0])]() -> asio::awaitable<bool> {
      co_return VerifyPassword(stored, given);
    };
    accepted = co_await asio::co_spawn(server_.Workers(), std::move(job), asio::use_awaitable);
  } else {
    accepted = !password_.empty() && VerifyPassword(password_, params[0]);
  }
  if (!accepted) {
    Logf("Invalid password from server %s", Name());
    Disconnect();
    co_return;
  }
  passAccepted_ = true;
  Logf("Server %s authenticated successfully", Name());
}

// SERVER <name> <hops> :<description>
void LinkedServer::handleServer(const Words& params) {
  if (!passAccepted_) {
    Logf("Invalid PASS from server %s", Name());
    Disconnect();
    return;
  }
  if (params.size() < 3) {
    Logf("Invalid SERVER from server %s", Name());
    Disconnect();
    return;
  }
  std::string description = JoinTrailing(params, 2);
  {
    // An incoming link goes by the name its peer gives (in the log only).
    std::unique_lock lock(mu_);
    if (name_.empty()) name_ = VisibleControls(params[0]);
  }
  Logf("Server introduced: %s (hops: %s) - %s", VisibleControls(params[0]), VisibleControls(params[1]),
       VisibleControls(description));
  introduced_ = true;
  endHandshake();
  sendBurst();
}

// PING <token>
void LinkedServer::handlePing(const Words& params) {
  if (params.empty()) return;
  SendMessage(Sprintf("PONG %s %s", server_.GetConfig()->Server.Name, params[0]));
}

// PONG [...]
void LinkedServer::handleServerPong(const Words&) {
  std::unique_lock lock(mu_);
  lastPing_ = std::chrono::system_clock::now();
}

// SQUIT [<server> [:<reason>]]
void LinkedServer::handleSquit(const Words& params) {
  if (!params.empty()) Logf("Server %s quit: %s", Name(), VisibleControls(JoinWords(params, 0)));
  Disconnect();
}

}  // namespace solvane
