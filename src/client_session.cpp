// The session of one connection: line reading with deadlines, line
// screening, dispatch, and the cleanup that runs once when it ends.
//
// A callback-driven step machine rather than a coroutine: an idle
// connection holds one pending readiness wait and no frame.
#include "client.h"

#include "net/handover.h"
#include "net/heap_trim.h"
#include "log_redaction.h"
#include "numerics.h"
#include "server.h"
#include "util/log.h"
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
  // Handed to the loop, not run here: the session's first turn (a burst of
  // buffered lines) would otherwise run on the accepting thread, holding
  // the accepts. Handed over, so it comes after what this thread already
  // sent the client (a refusal and its close).
  HandOver(Writer(), [self = shared_from_this()] { self->resume(); });
}

// Reads what has arrived (decrypted, on TLS) into the thread's read chunk
// and feeds it to the line reader, which copies only a partial line.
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

// The completion of the session's current wait; a wait the session gave
// up on (interruptWait) finds another generation and does nothing.
Client::WaitDone Client::waitDone() {
  return WaitDone{shared_from_this(), waitGen_};
}

void Client::WaitDone::operator()(const std::error_code& ec) const {
  if (gen == self->waitGen_) self->resume(ec);
}

// Ends the current wait as cancelled: the session goes on from it at once
// (it then ends), the operation itself is left to complete into nothing.
void Client::interruptWait() {
  if (!sessionWaiting_) return;
  sessionWaiting_ = false;
  ++waitGen_;
  asio::post(*loop_, [self = shared_from_this()] { self->resume(asio::error::operation_aborted); });
}

void Client::waitReadable() {
  if (tls_)
    tls_->async_wait_read(waitDone());
  else
    plain_->async_wait(TcpSocket::wait_read, waitDone());
}

std::string Client::readErrorText(const std::error_code& ec) {
  if (!readTimedOut_) return ec.message();
  std::error_code e1, e2;
  auto local = lowestLayer().local_endpoint(e1);
  auto remote = lowestLayer().remote_endpoint(e2);
  return Sprintf("read tcp %s:%d->%s:%d: i/o timeout", local.address().to_string(), local.port(),
                 remote.address().to_string(), remote.port());
}

void Client::resume(std::error_code ec) {
  if (phase_ == Phase::Ended) return;  // a wait left pending by a fault
  bool ended = true;
  bool faulted = false;
  std::string fault;
  try {
    ended = step(ec);
  } catch (const std::exception& e) {
    faulted = true;
    fault = e.what();
  }
  if (faulted) {
    Logf("PANIC in client handler for %s: %v", getClientInfo(), Error{fault});
    Logf("Stack trace: %v", Error{fault});
    setQuitReason("Read error");
  }
  if (ended) {
    phase_ = Phase::Ended;
    cleanup();
  }
}

// Runs the session from where its last wait left it until it waits again
// (false) or ends (true); ec is that wait's result.
bool Client::step(std::error_code ec) {
  switch (phase_) {
    case Phase::Start: {
      auto cfg = GetConfig();
      if (!cfg) {
        Logf("Client handler: server or config is nil for %s", getClientInfo());
        return true;
      }
      Logf("Starting client handler for %s", getClientInfo());
      if (tls_ && IsConnected()) {
        beginWait(SteadyClock::now() + server_->GetTimings().tlsHandshakeTimeout);
        phase_ = Phase::Handshake;
        tls_->async_handshake(asio::ssl::stream_base::server, waitDone());
        return false;
      }
      startReading(*cfg);
      break;
    }
    case Phase::Handshake: {
      sessionWaiting_ = false;
      if (ec) {
        Logf("TLS handshake failed for %s: %v", getClientInfo(), ec);
        setQuitReason("Read error");
        return true;
      }
      auto cfg = GetConfig();
      if (!cfg) return true;
      startReading(*cfg);
      break;
    }
    case Phase::ReadWait:
      if (!ec && !readAvailable(ec)) {
        waitReadable();
        return false;
      }
      if (!afterRead(ec)) return true;
      break;
    case Phase::Pause: {
      sessionWaiting_ = false;
      deferred_->pause.reset();
      if (!IsConnected()) {
        // Cut short: the work does not run.
        deferred_.reset();
        phase_ = Phase::Reading;
        break;
      }
      runDeferredWork();
      return false;
    }
    case Phase::Workers:
      phase_ = Phase::Reading;
      linesThisTurn_ = 0;
      break;
    case Phase::Yield:
      phase_ = Phase::Reading;
      break;
    case Phase::Reading:
    case Phase::Ended:
      break;
  }
  return readLines();
}

// After a read: false when the session ends on what it got (an error that
// neither a disconnect nor the registration limit explains).
bool Client::afterRead(const std::error_code& ec) {
  sessionWaiting_ = false;
  phase_ = Phase::Reading;
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
    lines_.MarkEof();
  } else if (ec && IsConnected() && !(registrationTimerFired_ && !IsRegistered())) {
    Logf("Scanner error for client %s: %v", getClientInfo(), Error{readErrorText(ec)});
    setQuitReason("Read error");
    return false;
  }
  return true;
}

void Client::startReading(const Config& cfg) {
  const Timings& t = server_->GetTimings();
  sessionStart_ = SteadyClock::now();
  // The registration limit is a timer of its own: it ends a client that
  // trickles bytes as surely as one that sends lines.
  registrationDeadline_ = sessionStart_ + cfg.Limits.RegistrationTimeout * t.configSecond;
  registrationActive_ = true;
  phase_ = Phase::Reading;
  armTimer();
  TouchPong();
}

// The read deadline covers a whole line: it is set when the session starts
// waiting for a line and kept across the partial reads of it.
bool Client::readLines() {
  for (;;) {
    if (!IsConnected()) {
      Logf("Client %s marked as disconnected, ending handler", getClientInfo());
      return true;
    }
    if (registrationTimerFired_ && registrationActive_ && !IsRegistered()) {
      Logf("Registration timeout for client %s after %v", getClientInfo(),
           std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - sessionStart_));
      SendMessage("ERROR :Registration timeout");
      setQuitReason("Registration timeout");
      return true;
    }
    std::string_view raw;
    auto status = lines_.Next(raw);
    if (status == LineReader::Status::TooLong) {
      Logf("Scanner error for client %s: %v", getClientInfo(), Error{"bufio.Scanner: token too long"});
      setQuitReason("Read error");
      return true;
    }
    if (status == LineReader::Status::Dropped) {
      // Skipped without being kept; the session goes on.
      lineDeadlineSet_ = false;
      SendNumeric(ERR_INPUTTOOLONG, ":Input line was too long");
      continue;
    }
    if (status == LineReader::Status::End) {
      Logf("Client %s disconnected cleanly", getClientInfo());
      setQuitReason("Connection closed");
      return true;
    }
    if (status == LineReader::Status::More) {
      // Only a whole line resets the deadline (the waits between lines
      // that set one of their own come after a line).
      beginWait(lineDeadlineSet_ ? readDeadline_ : SteadyClock::now() + readTimeout());
      lineDeadlineSet_ = true;
      linesThisTurn_ = 0;
      phase_ = Phase::ReadWait;
      std::error_code ec;
      if (!readAvailable(ec)) {
        waitReadable();
        return false;
      }
      // Read at once: the same handling as after a wait.
      if (!afterRead(ec)) return true;
      continue;
    }
    lineDeadlineSet_ = false;
    if (!processLine(raw)) return true;
    if (deferred_) {
      // The read chunk is the thread's: what is left of it is copied
      // before the session lets other sessions run.
      lines_.Hold();
      runDeferred();
      return false;
    }
    if (++linesThisTurn_ == kLinesPerTurn) {
      linesThisTurn_ = 0;
      lines_.Hold();
      phase_ = Phase::Yield;
      asio::post(*loop_, [self = shared_from_this()] { self->resume(); });
      return false;
    }
  }
}

void Client::deferToWorkers(std::function<Continuation()> work, std::chrono::nanoseconds delay) {
  deferred_ = std::make_unique<Deferred>();
  deferred_->work = std::move(work);
  deferred_->delay = delay;
}

void Client::runDeferred() {
  if (deferred_->delay > std::chrono::nanoseconds::zero()) {
    // Waits like a read, so that a disconnect or the end of the session
    // cuts it short.
    deferred_->pause = std::make_unique<asio::steady_timer>(*loop_, deferred_->delay);
    beginWait(SteadyClock::time_point::max());
    phase_ = Phase::Pause;
    deferred_->pause->async_wait(waitDone());
    return;
  }
  runDeferredWork();
}

// The work runs on the worker pool; its continuation, then the session,
// back on the loop.
void Client::runDeferredWork() {
  phase_ = Phase::Workers;
  auto work = std::move(deferred_->work);
  deferred_.reset();
  asio::post(server_->Workers(), [self = shared_from_this(), work = std::move(work)] {
    Continuation then;
    try {
      then = work();
    } catch (const std::exception& e) {
      Logf("Panic in deferred work for %s: %v", self->getClientInfo(), Error{e.what()});
    }
    asio::post(*self->loop_, [self, then = std::move(then)] {
      if (then) {
        try {
          then();
        } catch (const std::exception& e) {
          Logf("Panic in deferred work for %s: %v", self->getClientInfo(), Error{e.what()});
        }
      }
      self->resume();
    });
  });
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
    // A burst of registrations leaves its freed replies as holes between
    // the clients' records: the heap gives them back once it is over.
    HeapTrimmer::Process().Note(Writer());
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
  asio::post(*loop_, [this, self, deadline = SteadyClock::now() + server_->GetTimings().closeDeadline] {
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
