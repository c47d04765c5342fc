/*
 * Runs the server from construction to stop. The constructor creates the event loops, the password
 * pool and the registry, but the loops get their threads in Open, which binds the client port,
 * starts the routines and then accepts. Each accepted socket becomes a Client that is counted,
 * registered and started. Configuration and TLS context are swapped under their own locks by
 * ReloadConfig. Stop ends the threads before it clears the registry.
 */
#include "server.h"

#include <sched.h>

#include <future>

#include "channel.h"
#include "client.h"
#include "health.h"
#include "link/link_manager.h"
#include "net/acceptor.h"
#include "net/event_loop.h"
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

// The initialisers depend on member order: io_ refers to the context of the first loop, so loops_
// must be built before it, and makeLoops returns at least one loop even for a count of 0.
Server::Server(std::shared_ptr<const Config> config, Timings timings, unsigned threads)
    : config_(std::move(config)),
      timings_(timings),
      threadCount_(threads ? threads : WorkerThreads()),
      loops_(makeLoops(threadCount_)),
      io_(loops_.front()->Context()),
      workers_(std::make_unique<asio::thread_pool>(kPasswordWorkers)),
      registry_([this] { return GetConfig(); }) {
  // Built once, so a reload that changes the server name leaves the ping text as it was.
  pingMessage_ = "PING :" + config_->Server.Name;
  healthMonitor_ = std::make_unique<HealthMonitor>(*this);
  links_ = std::make_unique<LinkManager>(*this);
  commandCounters_ = newCommandCounters();
}

std::shared_ptr<Server> Server::NewServer(std::shared_ptr<const Config> config, Timings timings,
                                          unsigned threads) {
  // The constructor is private, which rules out make_shared here.
  return std::shared_ptr<Server>(new Server(std::move(config), timings, threads));
}

Server::~Server() { Stop(); }

// One event loop for each CPU the process may run on: its affinity mask,
// which taskset or a container's cpuset narrows, not the machine's core
// count.
unsigned Server::WorkerThreads() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // If the mask cannot be read, the hardware count stands in. That may be 0 when unknown, hence
  // the floor of 1 below.
  unsigned usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? static_cast<unsigned>(CPU_COUNT(&cpus))
                                                                  : std::thread::hardware_concurrency();
  return std::max(1u, usable);
}

std::vector<std::unique_ptr<EventLoop>> Server::makeLoops(unsigned count) {
  std::vector<std::unique_ptr<EventLoop>> loops;
  for (unsigned i = 0; i < std::max(1u, count); ++i) loops.push_back(std::make_unique<EventLoop>());
  return loops;
}

asio::any_io_executor Server::NextLoop() {
  // With 4 loops the turns go 0, 1, 2, 3, 0. Relaxed order is enough because the counter publishes
  // no other data, and its wrap-around still yields a valid index.
  return loops_[nextLoop_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]->Executor();
}

std::optional<std::string> Server::Open() {
  // Holds opening_ true for the whole of Open and clears it on every return, the failed listen
  // included. The notify comes after the inner block has released the lock, so a woken waiter need
  // not block on it.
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
  // Bound before any loop starts, so a failure returns with no loop thread running.
  auto acceptor = OpenListener(io_, address, error);
  if (!acceptor) return Sprintf("failed to listen on %s: %v", address, Error{error});
  port_ = acceptor->local_endpoint().port();
  {
    std::lock_guard lock(listenerMu_);
    listener_ = std::move(acceptor);
  }
  Logf("IRC server listening on %s", address);

  for (auto& loop : loops_) loop->Start();

  healthMonitor_->Start();
  if (cfg->Server.Listen.EnableSSL) startSSLListener();
  links_->Start();

  // The TLS port may already be accepting, so a channel found here is kept rather than replaced.
  for (const auto& name : Items(cfg->Channels.AutoJoin)) registry_.GetOrCreateChannel(name);

  // The routine and the shutdown's cancel of its timer meet on one strand.
  pingTimer_ = std::make_unique<asio::steady_timer>(asio::make_strand(io_));
  asio::co_spawn(pingTimer_->get_executor(), pingRoutine(),
                 [](std::exception_ptr e) { LogTaskFailure("Panic in ping routine", e); });
  startAccepting(*listener_, false);
  opened_ = true;
  return std::nullopt;
}

void Server::startSSLListener() {
  auto cfg = GetConfig();
  // The context must be in force before accepting starts, since each TLS connection dereferences
  // it. A failure here or below ends only the TLS setup; Open carries on with the plain port.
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
  // The files were read before this point, so the lock covers the pointer swap alone.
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
  hooks.place = [this] { return NextLoop(); };
  hooks.stopping = [this] { return shutdown_.load(); };
  hooks.retryPause = timings_.acceptRetryPause;
  // Registering comes before Start, so the session does not begin until AddClient has handled the
  // client. The raw this stays valid because the destructor runs Stop, which joins the loop
  // threads before any member is destroyed.
  hooks.onAccept = [this, tls](asio::ip::tcp::socket socket) {
    std::shared_ptr<Client> client;
    if (tls)
      client = Client::NewClient(*this, std::make_unique<TlsStream>(std::move(socket), *tlsContext()));
    else
      client = Client::NewClient(*this, std::move(socket));
    healthMonitor_->IncrementClients();
    registry_.AddClient(client);
    client->Start();
  };
  asio::co_spawn(listenerStrand_, AcceptLoop(acceptor, std::move(hooks)), [tls](std::exception_ptr e) {
    LogTaskFailure(tls ? "Panic in SSL accept loop" : "Panic in accept loop", e);
  });
}

void Server::Wait() {
  std::unique_lock lock(shutdownMu_);
  // The predicate covers spurious wake-ups and a shutdown raised before the wait began.
  shutdownCv_.wait(lock, [this] { return shutdown_.load(); });
}

std::optional<std::string> Server::Start() {
  if (auto err = Open()) return err;
  Wait();
  return std::nullopt;
}

void Server::Stop() {
  // Just the first caller does the work, so the destructor may follow an explicit Stop. A second
  // caller returns at once, even while the first is still joining.
  if (stopped_.exchange(true)) return;
  // All loops are told to stop before the first join, so they wind down side by side. The registry
  // is cleared last, when the loop and pool threads are gone.
  for (auto& loop : loops_) loop->Stop();
  for (auto& loop : loops_) loop->Join();
  workers_->stop();
  workers_->join();
  links_->Stop();
  // Break the registry's references so clients and channels die with us.
  registry_.Clear();
}

std::optional<std::string> Server::ReloadConfig() {
  auto result = LoadConfig("config.json");
  // A reloaded file passes the same checks and limits as one read at
  // start-up; one that fails them leaves the configuration in force.
  if (result.error.empty()) {
    if (auto invalid = result.config->Validate()) return Sprintf("invalid config: %v", Error{*invalid});
    ApplyStartupLimits(*result.config);
    // This lock must end with the block: reloadTlsContext calls GetConfig, which takes configMu_
    // again and would deadlock. Running after the swap, it also reads the certificate paths of the
    // new configuration.
    std::unique_lock swap(configMu_);
    config_ = std::move(result.config);
  }
  reloadTlsContext();
  if (!result.error.empty()) return Sprintf("failed to load config: %v", Error{result.error});
  return std::nullopt;
}

std::string Server::PingMessage() const { return pingMessage_; }

}  // namespace solvane
