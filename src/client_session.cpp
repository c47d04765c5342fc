// The session loop of one connection: line reading with deadlines, line
// screening, dispatch, and the cleanup that runs once when it ends.
#include <asio/experimental/awaitable_operators.hpp>

#include "client.h"

#include "net/handover.h"
#include "log_redaction.h"
#include "numerics.h"
#include "server.h"
#include "util/log.h"
#include "util/task_failure.h"
#include "util/unicode.h"

namespace solvane {
namespace {

constexpr size_t kReadChunk = 16384;
// Lines handled before the session lets other work on its thread (and its
// own output) have a turn.
constexpr int kLinesPerTurn = 32;

}  // namespace

std::chrono::nanoseconds Client::readTimeout() const {
  const Timings& t = server_->GetTimings();
  return IsRegistered() ? t.readTimeoutRegistered : t.readTimeoutUnregistered;
}

void Client::Start() {
  // Handed to the loop, not started here: a co_spawn would run the
  // session's first turn (a burst of buffered lines) on the accepting
  // thread, holding the accepts. Handed over, so it comes after what this
  // thread already sent the client (a refusal and its close).
  HandOver(strand_, [self = shared_from_this()] {
    asio::co_spawn(self->strand_, self->session(self),
                   [](std::exception_ptr e) { LogTaskFailure("Panic in client session", e); });
  });
}

// Reads what has arrived (decrypted, on TLS) into the thread's read chunk
// and feeds it to the line reader, which copies only a partial line. Not a
// coroutine of its own: the wait is awaited in the session's frame, which
// keeps an idle connection's memory down.
bool Client::readAvailable(std::error_code& ec) {
  thread_local char chunk[kReadChunk];
  size_t n = tls_ ? tls_->read_some(asio::buffer(chunk), ec) : plain_->read_some(asio::buffer(chunk), ec);
  if (!ec) lines_.Feed(std::string_view(chunk, n));
  return !ec || (ec != asio::error::would_block && ec != asio::error::try_again);
}

void Client::beginWait(SteadyClock::time_point deadline) {
  readTimedOut_ = false;
  readDeadline_ = deadline;
  sessionWaiting_ = true;
  armTimer();
}

std::string Client::readErrorText(const std::error_code& ec) {
  if (!readTimedOut_) return ec.message();
  std::error_code e1, e2;
  auto local = lowestLayer().local_endpoint(e1);
  auto remote = lowestLayer().remote_endpoint(e2);
  return Sprintf("read tcp %s:%d->%s:%d: i/o timeout", local.address().to_string(), local.port(),
                 remote.address().to_string(), remote.port());
}

asio::awaitable<void> Client::session([[maybe_unused]] std::shared_ptr<Client> self) {
  bool faulted = false;
  std::string fault;
  try {
    auto cfg = GetConfig();
    if (!cfg) {
      Logf("Client handler: server or config is nil for %s", getClientInfo());
      cleanup();
      co_return;
    }
    Logf("Starting client handler for %s", getClientInfo());
    const Timings& t = server_->GetTimings();
    if (tls_ && IsConnected()) {
      std::error_code ec;
      beginWait(SteadyClock::now() + t.tlsHandshakeTimeout);
      co_await tls_->async_handshake(
          asio::ssl::stream_base::server,
          asio::bind_cancellation_slot(readCancel_.slot(), asio::redirect_error(asio::use_awaitable, ec)));
      sessionWaiting_ = false;
      if (ec) {
        Logf("TLS handshake failed for %s: %v", getClientInfo(), ec);
        setQuitReason("Read error");
        cleanup();
        co_return;
      }
    }
    auto sessionStart = SteadyClock::now();
    // The registration limit is a timer of its own: it ends a client that
    // trickles bytes as surely as one that sends lines.
    registrationDeadline_ = sessionStart + cfg->Limits.RegistrationTimeout * t.configSecond;
    registrationActive_ = true;
    armTimer();
    TouchPong();

    // The read deadline covers a whole line: it is set when the session
    // starts waiting for a line and kept across the partial reads of it.
    bool lineDeadlineSet = false;
    SteadyClock::time_point lineDeadline;
    int linesThisTurn = 0;
    for (;;) {
      if (!IsConnected()) {
        Logf("Client %s marked as disconnected, ending handler", getClientInfo());
        break;
      }
      if (registrationTimerFired_ && registrationActive_ && !IsRegistered()) {
        Logf("Registration timeout for client %s after %v", getClientInfo(),
             std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - sessionStart));
        SendMessage("ERROR :Registration timeout");
        setQuitReason("Registration timeout");
        break;
      }
      std::string_view raw;
      auto status = lines_.Next(raw);
      if (status == LineReader::Status::TooLong) {
        Logf("Scanner error for client %s: %v", getClientInfo(), Error{"bufio.Scanner: token too long"});
        setQuitReason("Read error");
        break;
      }
      if (status == LineReader::Status::Dropped) {
        // Skipped without being kept; the session goes on.
        lineDeadlineSet = false;
        SendNumeric(ERR_INPUTTOOLONG, ":Input line was too long");
        continue;
      }
      if (status == LineReader::Status::End) {
        Logf("Client %s disconnected cleanly", getClientInfo());
        setQuitReason("Connection closed");
        break;
      }
      if (status == LineReader::Status::More) {
        std::error_code ec;
        if (!lineDeadlineSet) {
          lineDeadline = SteadyClock::now() + readTimeout();
          lineDeadlineSet = true;
        }
        beginWait(lineDeadline);
        linesThisTurn = 0;
        while (!readAvailable(ec)) {
          ec.clear();
          auto token = asio::bind_cancellation_slot(readCancel_.slot(), asio::redirect_error(asio::use_awaitable, ec));
          if (tls_)
            co_await tls_->async_wait_read(token);
          else
            co_await plain_->async_wait(TcpSocket::wait_read, token);
          if (ec) break;
        }
        sessionWaiting_ = false;
        if (!ec) continue;
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
          lines_.MarkEof();
          continue;
        }
        if (!IsConnected()) continue;  // woken to end the session
        if (registrationTimerFired_ && !IsRegistered()) continue;
        Logf("Scanner error for client %s: %v", getClientInfo(), Error{readErrorText(ec)});
        setQuitReason("Read error");
        break;
      }
      lineDeadlineSet = false;
      if (!processLine(raw)) break;
      if (deferred_) {
        // The read chunk is the thread's: what is left of it is copied
        // before the session lets other sessions run.
        lines_.Hold();
        co_await runDeferred();
        linesThisTurn = 0;
      } else if (++linesThisTurn == kLinesPerTurn) {
        linesThisTurn = 0;
        lines_.Hold();
        co_await asio::post(strand_, asio::use_awaitable);
      }
    }
  } catch (const std::exception& e) {
    faulted = true;
    fault = e.what();
  }
  if (faulted) {
    Logf("PANIC in client handler for %s: %v", getClientInfo(), Error{fault});
    Logf("Stack trace: %v", Error{fault});
    setQuitReason("Read error");
  }
  cleanup();
}

void Client::deferToWorkers(std::function<Continuation()> work, std::chrono::nanoseconds delay) {
  deferred_ = std::move(work);
  deferredDelay_ = delay;
}

asio::awaitable<void> Client::runDeferred() {
  auto work = std::move(deferred_);
  deferred_ = nullptr;
  if (deferredDelay_ > std::chrono::nanoseconds::zero()) {
    // Waits like a read, so that a disconnect or the end of the session
    // cuts it short.
    std::error_code ec;
    asio::steady_timer pause(strand_, deferredDelay_);
    beginWait(SteadyClock::time_point::max());
    co_await pause.async_wait(
        asio::bind_cancellation_slot(readCancel_.slot(), asio::redirect_error(asio::use_awaitable, ec)));
    sessionWaiting_ = false;
    if (!IsConnected()) co_return;
  }
  Continuation then;
  // A named job: as a temporary inside the co_await, g++ 12 destroyed its
  // captures twice.
  auto job = [work = std::move(work)]() -> asio::awaitable<Continuation> { co_return work(); };
  try {
    then = co_await asio::co_spawn(server_->Workers(), std::move(job), asio::use_awaitable);
  } catch (const std::exception& e) {
    Logf("Panic in deferred work for %s: %v", getClientInfo(), Error{e.what()});
    co_return;
  }
  if (!then) co_return;
  try {
    then();
  } catch (const std::exception& e) {
    Logf("Panic in deferred work for %s: %v", getClientInfo(), Error{e.what()});
  }
}

bool Client::processLine(std::string_view raw) {
  std::string_view line = TrimReceivedLine(raw);
  if (line.empty()) return true;
  if (!WithinInputLimits(raw)) {
    SendNumeric(ERR_INPUTTOOLONG, ":Input line was too long");
    return true;
  }
  if (IsRegistered() && CheckFlood()) {
    Logf("Flood protection triggered for %s", getClientInfo());
    SendMessage("ERROR :Excess Flood");
    setQuitReason("Excess Flood");
    return false;
  }
  // NUL and a bare CR cannot be relayed safely; everything else (UTF-8
  // text, colour codes, CTCP) passes unchanged.
  if (line.find('\0') != std::string_view::npos || line.find('\r') != std::string_view::npos) {
    Logf("Non-printable data from %s, skipping", getClientInfo());
    return true;
  }
  {
    std::unique_lock lock(mu_);
    lastActivity_ = Clock::now();
  }
  if (registrationActive_ && IsRegistered()) {
    registrationActive_ = false;
    Logf("Client %s registration completed successfully", getClientInfo());
  }
  try {
    server_->HandleMessage(shared_from_this(), line);
  } catch (const std::exception& e) {
    Logf("Panic handling message from %s: %v (message: %.100s)", getClientInfo(), Error{e.what()},
         RedactCredentials(line));
  }
  return true;
}

void Client::cleanup() {
  auto self = shared_from_this();
  Logf("Starting cleanup for client %s", getClientInfo());
  {
    std::unique_lock lock(mu_);
    disconnected_ = true;
  }
  // The last lines (an ERROR) may still reach the client, within the close
  // deadline. Posted: a line another thread posted to this loop before it
  // set the disconnected flag the session saw is queued before the close.
  asio::post(strand_, [this, self, deadline = SteadyClock::now() + server_->GetTimings().closeDeadline] {
    output_.Close(deadline, [this] { closeSocket(); });
  });
  try {
    GetRegistry().removeFromChannels(self);
  } catch (const std::exception& e) {
    Logf("Panic during channel cleanup for %s: %v", getClientInfo(), Error{e.what()});
  }
  try {
    GetRegistry().RemoveClient(self);
  } catch (const std::exception& e) {
    Logf("Panic during server cleanup for %s: %v", getClientInfo(), Error{e.what()});
  }
  Logf("Cleanup completed for client %s", getClientInfo());
}

}  // namespace solvane
