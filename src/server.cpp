#include "server.h"

#include <sched.h>

#include <future>

#include "channel.h"
#include "client.h"
#include "health.h"
#include "link/link_manager.h"
#include "net/acceptor.h"
#include "net/listen.h"
#include "tls_context.h"
#include "util/log.h"
#include "util/task_failure.h"
#include "util/unicode.h"
#include "net/fanout.h"

namespace solvane {

bool DebugMode = false;

namespace {

// Threads of the worker pool: a few hashes at a time are enough, and more
// would let a burst of guesses take every core.
constexpr size_t kPasswordWorkers = 2;

}  // namespace

Server::Server(std::shared_ptr<const Config> config, Timings timings, unsigned threads)
    : config_(std::move(config)),
      timings_(timings),
      threadCount_(threads ? threads : WorkerThreads()),
      workers_(std::make_unique<asio::thread_pool>(kPasswordWorkers)) {
  auto cfg = config_;
  clients_.reserve(static_cast<size_t>(std::max<int64_t>(cfg->Limits.MaxClients, 0)));
  nickIndex_.reserve(static_cast<size_t>(std::max<int64_t>(cfg->Limits.MaxClients, 0)));
  channels_.reserve(static_cast<size_t>(std::max<int64_t>(cfg->Limits.MaxChannels, 0)));
  pingMessage_ = "PING :" + cfg->Server.Name;
  healthMonitor_ = std::make_unique<HealthMonitor>(*this);
  links_ = std::make_unique<LinkManager>(*this);
  commandCounters_ = newCommandCounters();
}

std::shared_ptr<Server> Server::NewServer(std::shared_ptr<const Config> config, Timings timings,
                                          unsigned threads) {
  return std::shared_ptr<Server>(new Server(std::move(config), timings, threads));
}

Server::~Server() { Stop(); }

// One worker for each CPU the process may run on: its affinity mask, which
// taskset or a container's cpuset narrows, not the machine's core count.
unsigned Server::WorkerThreads() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  unsigned usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? static_cast<unsigned>(CPU_COUNT(&cpus))
                                                                  : std::thread::hardware_concurrency();
  return std::max(2u, usable);
}

std::optional<std::string> Server::Open() {
  struct OpeningMark {
    Server& s;
    explicit OpeningMark(Server& server) : s(server) {
      std::lock_guard lock(s.shutdownMu_);
      s.opening_ = true;
    }
    ~OpeningMark() {
      {
        std::lock_guard lock(s.shutdownMu_);
        s.opening_ = false;
      }
      s.shutdownCv_.notify_all();
    }
  } mark(*this);
  auto cfg = GetConfig();
  std::string address = Sprintf("%s:%d", cfg->Server.Listen.Host, cfg->Server.Listen.Port);
  std::string error;
  auto acceptor = OpenListener(io_, address, error);
  if (!acceptor) return Sprintf("failed to listen on %s: %v", address, Error{error});
  port_ = acceptor->local_endpoint().port();
  {
    std::lock_guard lock(listenerMu_);
    listener_ = std::move(acceptor);
  }
  Logf("IRC server listening on %s", address);

  work_.emplace(io_.get_executor());
  for (unsigned i = 0; i < threadCount_; ++i) threads_.emplace_back([this] { io_.run(); });

  healthMonitor_->Start();
  if (cfg->Server.Listen.EnableSSL) startSSLListener();
  links_->Start();

  for (const auto& name : Items(cfg->Channels.AutoJoin)) {
    auto channel = Channel::NewChannel(name);
    applyDefaultModes(*channel, *cfg);
    std::unique_lock lock(mu_);
    channels_[ToLower(name)] = channel;
  }

  // The routine and the shutdown's cancel of its timer meet on one strand.
  pingTimer_ = std::make_unique<asio::steady_timer>(asio::make_strand(io_));
  asio::co_spawn(pingTimer_->get_executor(), pingRoutine(),
                 [](std::exception_ptr e) { LogTaskFailure("Panic in ping routine", e); });
  startAccepting(*listener_, false);
  opened_ = true;
  return std::nullopt;
}

void Server::applyDefaultModes(Channel& channel, const Config& cfg) {
  const std::string& modes = cfg.Channels.DefaultModes;
  size_t i = 0;
  while (i < modes.size()) {
    int cp = DecodeRune(modes, i);
    if (cp != '+') channel.SetMode(cp, true);
  }
}

void Server::startSSLListener() {
  auto cfg = GetConfig();
  if (!loadTlsContext(*cfg)) return;
  std::string address = Sprintf("%s:%d", cfg->Server.Listen.Host, cfg->Server.Listen.SSLPort);
  std::string error;
  auto acceptor = OpenListener(io_, address, error);
  if (!acceptor) {
    Logf("Failed to start SSL listener on %s: %v", address, Error{error});
    return;
  }
  sslPort_ = acceptor->local_endpoint().port();
  {
    std::lock_guard lock(listenerMu_);
    sslListener_ = std::move(acceptor);
  }
  Logf("IRC SSL server listening on %s", address);
  startAccepting(*sslListener_, true);
}

std::shared_ptr<asio::ssl::context> Server::tlsContext() const {
  std::lock_guard lock(sslContextMu_);
  return sslContext_;
}

bool Server::loadTlsContext(const Config& cfg) {
  std::string error;
  auto ctx = NewTlsContext(cfg.Server.SSL.CertFile, cfg.Server.SSL.KeyFile, error);
  if (!ctx) {
    Logf("Failed to load SSL certificates: %v", Error{error});
    return false;
  }
  std::lock_guard lock(sslContextMu_);
  sslContext_ = std::move(ctx);
  return true;
}

// Certificates are renewed on their own schedule, so they are read again
// even when config.json could not be.
void Server::reloadTlsContext() {
  {
    std::lock_guard lock(listenerMu_);
    if (!sslListener_) return;
  }
  auto cfg = GetConfig();
  if (loadTlsContext(*cfg)) Logf("SSL certificates reloaded from %s", cfg->Server.SSL.CertFile);
}

void Server::startAccepting(asio::ip::tcp::acceptor& acceptor, bool tls) {
  AcceptHooks hooks;
  hooks.place = [this] { return asio::any_io_executor(asio::make_strand(io_)); };
  hooks.stopping = [this] { return shutdown_.load(); };
  hooks.retryPause = timings_.acceptRetryPause;
  hooks.onAccept = [this, tls](asio::ip::tcp::socket socket) {
    std::shared_ptr<Client> client;
    if (tls)
      client = Client::NewClient(*this, std::make_unique<TlsStream>(std::move(socket), *tlsContext()));
    else
      client = Client::NewClient(*this, std::move(socket));
    healthMonitor_->IncrementClients();
    AddClient(client);
    client->Start();
  };
  asio::co_spawn(listenerStrand_, AcceptLoop(acceptor, std::move(hooks)), [tls](std::exception_ptr e) {
    LogTaskFailure(tls ? "Panic in SSL accept loop" : "Panic in accept loop", e);
  });
}

void Server::Wait() {
  std::unique_lock lock(shutdownMu_);
  shutdownCv_.wait(lock, [this] { return shutdown_.load(); });
}

std::optional<std::string> Server::Start() {
  if (auto err = Open()) return err;
  Wait();
  return std::nullopt;
}

void Server::Stop() {
  if (stopped_.exchange(true)) return;
  work_.reset();
  io_.stop();
  for (auto& t : threads_) {
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else if (t.joinable())
      t.join();
  }
  threads_.clear();
  workers_->stop();
  workers_->join();
  links_->Stop();
  // Break the registry's references so clients and channels die with us.
  std::unordered_map<std::string, std::shared_ptr<Client>> clients;
  std::unordered_map<std::string, std::shared_ptr<Channel>> channels;
  {
    std::unique_lock lock(mu_);
    clients.swap(clients_);
    channels.swap(channels_);
    nickIndex_.clear();
    opers_.clear();
    monitorIndex_.clear();
  }
  // A member and its channel hold each other: sessions that never ran
  // their cleanup leave those cycles behind.
  for (const auto& [id, client] : clients)
    for (const auto& [key, channel] : client->GetChannels()) channel->RemoveClient(client);
}

std::optional<std::string> Server::ReloadConfig() {
  auto result = LoadConfig("config.json");
  // A reloaded file passes the same checks and limits as one read at
  // start-up; one that fails them leaves the configuration in force.
  if (result.error.empty()) {
    if (auto invalid = result.config->Validate()) return Sprintf("invalid config: %v", Error{*invalid});
    ApplyStartupLimits(*result.config);
    std::unique_lock lock(mu_);
    std::unique_lock swap(configMu_);
    config_ = std::move(result.config);
  }
  reloadTlsContext();
  if (!result.error.empty()) return Sprintf("failed to load config: %v", Error{result.error});
  return std::nullopt;
}

std::string Server::PingMessage() const { return pingMessage_; }

// ---- registry ---------------------------------------------------------------

void Server::AddClient(const std::shared_ptr<Client>& client) {
  if (!client) {
    Logf("Attempted to add nil client");
    return;
  }
  auto cfg = GetConfig();
  std::unique_lock lock(mu_);
  if (!client->connOpen()) {
    Logf("Attempted to add client with nil connection");
    return;
  }
  if (static_cast<int64_t>(clients_.size()) >= cfg->Limits.MaxClients) {
    lock.unlock();  // the refusal is written outside the registry's lock
    Logf("Server full, rejecting client from %s", client->getClientInfo());
    client->SendMessage("ERROR :Server full");
    client->Close();
    return;
  }
  std::string id = client->ClientID();
  if (clients_.count(id)) {
    Logf("Duplicate client ID detected: %s, generating new ID", id);
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
    // The replacement is checked too: overwriting a live entry would lose
    // that client from the registry.
    for (size_t n = clients_.size(); clients_.count(id); ++n) id = Sprintf("%s_%d_%d", client->Host(), secs, n);
    client->SetClientID(id);
  }
  clients_.emplace(id, client);
  if (static_cast<int64_t>(clients_.size()) > peakClients_.load()) peakClients_ = static_cast<int64_t>(clients_.size());
  Logf("Added client %s (total clients: %d/%d)", client->getClientInfo(), clients_.size(), cfg->Limits.MaxClients);
}

void Server::RemoveClient(const std::shared_ptr<Client>& client) {
  bool heldNick = false;
  {
    std::unique_lock lock(mu_);
    auto it = clients_.find(client->ClientID());
    if (it != clients_.end() && it->second == client) clients_.erase(it);
    auto nit = nickIndex_.find(FoldCase(client->Nick()));
    if (nit != nickIndex_.end() && nit->second == client) {
      nickIndex_.erase(nit);
      heldNick = true;
    }
    opers_.erase(client.get());
  }
  // Out of clients_ now, so addMonitor can no longer put it back.
  removeMonitors(*client, client->monitorEntries());
  if (client->IsRegistered()) {
    // Only the first removal finds the nick held, so watchers hear it once.
    if (heldNick) {
      notifyWatchers(client->Nick(), false, "");
      RememberNick(*client, client->Nick());
    }
    sendSnomask('c', Sprintf("Client disconnect: %s (%s@%s)", client->Nick(), client->User(), client->Host()));
  }
}

void Server::RememberNick(const Client& client, std::string nick) {
  whowas_.Add({std::move(nick), client.User(), client.Host(), client.Realname(), Clock::now()});
}

std::shared_ptr<Client> Server::GetClient(std::string_view nick) const {
  std::string key = FoldCase(nick);
  std::shared_lock lock(mu_);
  auto it = nickIndex_.find(key);
  return it == nickIndex_.end() ? nullptr : it->second;
}

bool Server::IsNickInUse(std::string_view nick) const { return GetClient(nick) != nullptr; }

std::unordered_map<std::string, std::shared_ptr<Client>> Server::GetClients() const {
  std::shared_lock lock(mu_);
  return clients_;
}

std::vector<std::string> Server::GetClientIDs() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> ids;
  ids.reserve(clients_.size());
  for (const auto& [id, c] : clients_) ids.push_back(id);
  return ids;
}

std::shared_ptr<Client> Server::GetClientByID(const std::string& id) const {
  std::shared_lock lock(mu_);
  auto it = clients_.find(id);
  return it == clients_.end() ? nullptr : it->second;
}

size_t Server::ClientCount() const {
  std::shared_lock lock(mu_);
  return clients_.size();
}

ClaimResult Server::ClaimNick(const std::shared_ptr<Client>& client, const std::string& nick) {
  std::string key = FoldCase(nick);
  std::unique_lock lock(mu_);
  auto it = nickIndex_.find(key);
  if (it != nickIndex_.end() && it->second != client) return ClaimResult::InUse;
  std::string oldNick = client->Nick();
  std::string oldKey = FoldCase(oldNick);
  if (oldKey != key) {
    auto old = nickIndex_.find(oldKey);
    if (old != nickIndex_.end() && old->second == client) nickIndex_.erase(old);
  }
  // A client refused by AddClient never enters the index.
  auto reg = clients_.find(client->ClientID());
  bool listed = reg != clients_.end() && reg->second == client;
  if (listed) nickIndex_[key] = client;
  client->setNickField(nick);
  // A registered client that really changes its nick leaves one monitored
  // name and takes another; a change of letter case only is no change.
  bool announce = listed && oldKey != key && client->IsRegistered();
  lock.unlock();
  if (announce) {
    notifyWatchers(oldNick, false, "");
    notifyWatchers(nick, true, client->Prefix());
  }
  return ClaimResult::Ok;
}

Server::Counts Server::GetCounts() const {
  std::shared_lock lock(mu_);
  return Counts{static_cast<int64_t>(clients_.size()), static_cast<int64_t>(opers_.size()),
                static_cast<int64_t>(channels_.size())};
}

std::shared_ptr<Channel> Server::GetChannel(std::string_view name) const {
  std::string key = ToLower(name);
  std::shared_lock lock(mu_);
  auto it = channels_.find(key);
  return it == channels_.end() ? nullptr : it->second;
}

std::shared_ptr<Channel> Server::GetOrCreateChannel(std::string_view name) {
  std::string key = ToLower(name);
  auto cfg = GetConfig();
  std::unique_lock lock(mu_);
  auto it = channels_.find(key);
  if (it != channels_.end()) return it->second;
  auto channel = Channel::NewChannel(std::string(name));
  applyDefaultModes(*channel, *cfg);
  channels_.emplace(std::move(key), channel);
  return channel;
}

void Server::RemoveChannel(std::string_view name) {
  std::string key = ToLower(name);
  std::unique_lock lock(mu_);
  channels_.erase(key);
}

void Server::RemoveChannelIfEmpty(const std::shared_ptr<Channel>& channel) {
  std::string key = ToLower(channel->Name());
  std::unique_lock lock(mu_);
  auto it = channels_.find(key);
  // The count is read under the registry lock, so a concurrent JOIN either
  // found the channel before this (and is counted) or creates a new one.
  if (it != channels_.end() && it->second == channel && channel->GetClientCount() == 0) channels_.erase(it);
}

void Server::LeaveChannel(const std::shared_ptr<Channel>& channel, const std::shared_ptr<Client>& client) {
  if (channel->RemoveClient(client) == 0) RemoveChannelIfEmpty(channel);
}

std::unordered_map<std::string, std::shared_ptr<Channel>> Server::GetChannels() const {
  std::shared_lock lock(mu_);
  return channels_;
}

void Server::removeFromChannels(const std::shared_ptr<Client>& client) {
  auto channels = client->GetChannels();
  if (channels.empty()) return;
  if (client->IsRegistered()) {
    std::string reason = client->QuitReason();
    if (reason.empty()) reason = "Connection closed";
    FanOutToPeers(*client, MakeLine(Sprintf(":%s QUIT :%s", client->Prefix(), reason)));
  }
  for (const auto& [key, channel] : channels) LeaveChannel(channel, client);
}

// ---- operators and server notices ------------------------------------------

void Server::noteOper(const std::shared_ptr<Client>& client, bool isOper) {
  std::unique_lock lock(mu_);
  auto it = clients_.find(client->ClientID());
  if (isOper && it != clients_.end() && it->second == client)
    opers_.insert(client.get());
  else if (!isOper)
    opers_.erase(client.get());
}

void Server::sendSnomask(int letter, std::string_view text) {
  auto cfg = GetConfig();
  std::vector<std::shared_ptr<Client>> recipients;
  {
    std::shared_lock lock(mu_);
    for (Client* c : opers_)
      if (c->HasSnomask(letter)) recipients.push_back(c->shared_from_this());
  }
  for (const auto& c : recipients)
    if (c->IsOper()) c->SendMessage(Sprintf(":%s NOTICE %s :*** %s", cfg->Server.Name, c->Nick(), text));
}

void Server::SendToEveryClient(const SharedLine& line) const {
  std::vector<std::shared_ptr<Client>> recipients;
  {
    std::shared_lock lock(mu_);
    recipients.reserve(clients_.size());
    for (const auto& [id, c] : clients_) recipients.push_back(c);
  }
  FanOut(recipients, line, nullptr);
}

// ---- shutdown ---------------------------------------------------------------

void Server::StartShutdown() {
  if (IsShuttingDown() || shutdownStarted_.exchange(true)) return;
  asio::co_spawn(io_, ShutdownTask(), [](std::exception_ptr e) { LogTaskFailure("Panic during shutdown", e); });
}

void Server::closeListeners() {
  std::lock_guard lock(listenerMu_);
  std::error_code ec;
  if (listener_) listener_->close(ec);
  if (sslListener_) sslListener_->close(ec);
}

void Server::raiseShutdown() {
  {
    std::lock_guard lock(shutdownMu_);
    shutdown_ = true;
  }
  shutdownCv_.notify_all();
}

asio::awaitable<void> Server::ShutdownTask() {
  Logf("Initiating graceful shutdown...");
  healthMonitor_->Stop();
  // Acceptors are not thread-safe: close them on the accept loops' strand.
  asio::post(listenerStrand_, [this] { closeListeners(); });
  raiseShutdown();
  {
    auto pingTimer = pingTimer_.get();
    if (pingTimer) asio::post(pingTimer->get_executor(), [pingTimer] { pingTimer->cancel(); });
  }
  links_->Shutdown();
  asio::co_spawn(io_, notifyClientsOfShutdown(),
                 [](std::exception_ptr e) { LogTaskFailure("Panic during client disconnection", e); });
  asio::steady_timer grace(io_);
  grace.expires_after(timings_.shutdownGrace);
  co_await grace.async_wait(asio::use_awaitable);
  Logf("Server shutdown complete");
  {
    std::lock_guard lock(shutdownMu_);
    ++shutdownsCompleted_;
  }
  shutdownCv_.notify_all();
}

void Server::WaitShutdownComplete() {
  std::unique_lock lock(shutdownMu_);
  shutdownCv_.wait(lock, [this] { return shutdownsCompleted_ > 0; });
}

asio::awaitable<void> Server::notifyClientsOfShutdown() {
  auto ids = GetClientIDs();
  asio::steady_timer pause(io_);
  for (size_t i = 0; i < ids.size(); i += 10) {
    for (size_t j = i; j < std::min(ids.size(), i + 10); ++j) {
      auto client = GetClientByID(ids[j]);
      if (!client) continue;
      asio::co_spawn(io_, notifyOneOfShutdown(client), [](std::exception_ptr e) {
        LogTaskFailure("Panic notifying client during shutdown", e);
      });
    }
    pause.expires_after(timings_.shutdownBatchPause);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> Server::notifyOneOfShutdown(std::shared_ptr<Client> client) {
  client->SendMessage("ERROR :Server shutting down");
  asio::steady_timer pause(io_);
  pause.expires_after(timings_.shutdownNoticePause);
  co_await pause.async_wait(asio::use_awaitable);
  client->ForceDisconnect("Server shutdown");
}

void Server::Shutdown() {
  {
    // A signal during start-up waits for the listeners and workers to exist.
    std::unique_lock lock(shutdownMu_);
    shutdownCv_.wait(lock, [this] { return !opening_; });
  }
  if (!opened_.load()) {
    // Not (yet) serving: nothing runs the tasks, so just raise the signal.
    raiseShutdown();
    return;
  }
  auto done = asio::co_spawn(io_, ShutdownTask(), asio::use_future);
  done.get();
}

}  // namespace solvane
