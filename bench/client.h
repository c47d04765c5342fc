#pragma once
// One simulated IRC client of the load generator and the state all clients
// of one run share.
//
// Threads: a few threads run one io_context (or, with --contexts
// per-thread, each its own, the clients dealt out over them in turn).
// Everything a client does runs on its own strand (its socket's executor),
// so its fields need no lock; the few it publishes to the main thread
// (counters, time stamps) are atomics written only by that strand. The main
// thread drives the phases by posting to the strands and polls the shared
// counters.
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "stats.h"

namespace solvane::bench {

using Clock = std::chrono::steady_clock;

class Client;

// The state one run shares between its clients and the main thread.
struct Run {
  // contexts: 1, run by all the threads, or one a thread.
  Run(int threads, int contexts) : threads(std::max(threads, 1)) {
    const int n = contexts > 1 ? this->threads : 1;
    for (int c = 0; c < n; ++c) loops.push_back(std::make_unique<asio::io_context>(n > 1 ? 1 : this->threads));
  }

  const int threads;
  // Client i runs on loops[i % loops.size()], on a strand of its own.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::optional<asio::ssl::context> tls;  // set for a TLS run
  asio::ip::tcp::endpoint endpoint;
  Clock::time_point epoch = Clock::now();
  std::string operName, operPassword;
  std::string filler;  // appended to every benchmark line
  uint32_t batch = 1;  // lines per write when sending back to back
  uint32_t sources = 1;  // clients connect from 127.0.0.1 .. 127.0.0.<sources>

  // Declared after io so that clients are destroyed first.
  std::vector<std::unique_ptr<Client>> clients;

  // Registration proceeds in waves of at most `concurrency` clients in
  // flight: each client that finishes (either way) starts the next.
  std::atomic<size_t> nextToStart{0};
  std::atomic<uint64_t> registered{0}, registrationFailed{0}, welcomed{0};
  std::atomic<uint64_t> operOk{0}, operFailed{0};
  std::atomic<uint64_t> joined{0}, joinFailed{0}, joinLines{0};
  std::atomic<uint64_t> sendersDone{0}, sessionsEnded{0}, sendErrors{0};
  std::atomic<uint64_t> foreignLines{0};  // PRIVMSG text that is not a payload
  std::atomic<bool> stopping{false};

  int64_t Now() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - epoch).count();
  }

  void StartNext();

  // First text seen of each kind of trouble, for the report.
  void Note(std::string_view kind, std::string_view text);
  std::string Notes();
  bool Unsupported(std::string_view command);

 private:
  std::mutex notesMu_;
  std::vector<std::pair<std::string, std::string>> notes_;
};

class Client {
 public:
  // A client that will stall gets a small receive buffer, so what it does
  // not read backs up at the server within a few lines.
  Client(Run& run, size_t index, std::string nick, bool willStall = false);

  // Connects, registers and keeps reading until closed. Call once.
  void Start();
  // Posted by the main thread once registration is over.
  void Oper();
  void Join(std::string channel);
  // Sends `lines` benchmark lines "PRIVMSG <target> :<payload> <filler>" as
  // slot `slot`: back to back (each line after the previous one was written)
  // when intervalNs is 0, else one every intervalNs after a start offset.
  void Send(std::string target, uint32_t slot, uint32_t lines, int64_t intervalNs,
            int64_t offsetNs);
  void Close();
  // Reads nothing more after the read under way.
  void StopReading();

  // Set before Start: this client expects slots x lines deliveries.
  void ExpectDeliveries(uint32_t slots, uint32_t lines);

  const std::string& Nick() const { return nick_; }

  // Published for the main thread.
  std::atomic<int64_t> connectStartNs{-1}, registeredNs{-1};
  std::atomic<uint64_t> unique{0};
  std::atomic<int64_t> lastDeliveryNs{-1};

  // Read after the io threads stopped. latenciesUs: send stamp to the line's
  // parsing here; arrivalUs (plain connections): send stamp to the kernel's
  // receive time stamp of the line's last segment, i.e. when the server's
  // write put it into this client's socket. The difference is the time the
  // generator took to read it.
  std::vector<uint32_t> latenciesUs, arrivalUs;
  const DeliveryLog& Log() const { return log_; }

 private:
  enum class State { Idle, Connecting, Registering, Registered, Failed, Closed };

  asio::awaitable<void> session();
  asio::awaitable<void> readLoop();
  asio::awaitable<std::tuple<std::error_code, size_t>> readStamped(char* at, size_t room);
  asio::awaitable<void> pacedSend(int64_t intervalNs, int64_t offsetNs);
  void onLine(std::string_view line);
  void onNumeric(int code, std::string_view params);
  void onPrivmsg(std::string_view params);
  void registrationOver(bool ok, std::string_view why);
  void bindSource(std::error_code& ec);
  void queue(std::string_view text);
  void flush();
  void sendLine();
  asio::ip::tcp::socket& socket();

  Run& run_;
  size_t index_;
  std::string nick_;
  asio::strand<asio::io_context::executor_type> exec_;
  std::optional<asio::ip::tcp::socket> plain_;
  std::optional<asio::ssl::stream<asio::ip::tcp::socket>> tls_;
  State state_ = State::Idle;
  bool welcomed_ = false, operPending_ = false, joinPending_ = false;
  bool willStall_ = false, stopReading_ = false;

  static constexpr size_t kReadBuffer = 16384;
  std::unique_ptr<char[]> in_;
  size_t have_ = 0;
  bool stamped_ = false;     // receive time stamps on (a receiver on a plain connection)
  int64_t arrivalNs_ = -1;   // of the last read, on the run's clock; -1 without one

  std::string out_, inflight_;
  bool writing_ = false;

  std::string linePrefix_;  // "PRIVMSG <target> :"
  uint32_t slot_ = 0, linesToSend_ = 0, sent_ = 0;
  bool backToBack_ = false;
  std::optional<asio::steady_timer> timer_;

  DeliveryLog log_;
};

}  // namespace solvane::bench
