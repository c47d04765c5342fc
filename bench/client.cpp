#include "client.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <tuple>

namespace solvane::bench {

using asio::experimental::as_tuple;
using asio::use_awaitable;
using asio::ip::tcp;

// The atomic increment hands out each index once, even when several strands finish together. Calls
// past the last client still raise the counter, so it can exceed clients.size().
void Run::StartNext() {
  const size_t i = nextToStart.fetch_add(1);
  if (i < clients.size()) clients[i]->Start();
}

// Keeps the first text per kind and drops later ones, so the list grows with the number of kinds,
// not of events. Text is cut to 160 bytes.
void Run::Note(std::string_view kind, std::string_view text) {
  std::lock_guard lock(notesMu_);
  for (auto& [k, t] : notes_)
    if (k == kind) return;
  notes_.emplace_back(std::string(kind), std::string(text.substr(0, 160)));
}

std::string Run::Notes() {
  std::lock_guard lock(notesMu_);
  std::string all;
  for (auto& [kind, text] : notes_) {
    if (!all.empty()) all += "; ";
    all += kind + ": " + text;
  }
  return all;
}

// Looks up the key that onNumeric builds for numeric 421, so both strings must keep the same
// wording.
bool Run::Unsupported(std::string_view command) {
  std::lock_guard lock(notesMu_);
  const std::string kind = "unknown command " + std::string(command);
  for (auto& [k, t] : notes_)
    if (k == kind) return true;
  return false;
}

Client::Client(Run& run, size_t index, std::string nick, bool willStall)
    : run_(run), index_(index), nick_(std::move(nick)), exec_(asio::make_strand(*run.loops[index % run.loops.size()])),
      willStall_(willStall) {
  if (run_.tls)
    tls_.emplace(exec_, *run_.tls);
  else
    plain_.emplace(exec_);
}

// For TLS this is the TCP socket beneath the stream, so options, bind, connect and shutdown work
// alike for both kinds.
tcp::socket& Client::socket() { return tls_ ? tls_->next_layer() : *plain_; }

void Client::ExpectDeliveries(uint32_t slots, uint32_t lines) {
  log_.Expect(slots, lines);
  latenciesUs.reserve(static_cast<size_t>(slots) * lines);
  arrivalUs.reserve(static_cast<size_t>(slots) * lines);
  stamped_ = slots > 0 && lines > 0;
}

void Client::Start() {
  asio::co_spawn(exec_, session(), asio::detached);
}

asio::awaitable<void> Client::session() {
  try {
    state_ = State::Connecting;
    connectStartNs.store(run_.Now(), std::memory_order_relaxed);
    std::error_code ec;
    if (run_.sources > 1) bindSource(ec);
    if (!ec && willStall_) {
      if (!socket().is_open()) socket().open(tcp::v4(), ec);
      if (!ec) socket().set_option(asio::socket_base::receive_buffer_size(4096), ec);
    }
    if (!ec) std::tie(ec) = co_await socket().async_connect(run_.endpoint, as_tuple(use_awaitable));
    if (ec) {
      registrationOver(false, "connect: " + ec.message());
    } else {
      socket().set_option(tcp::no_delay(true), ec);
      if (stamped_ && plain_) {
        const int on = 1;
        if (::setsockopt(socket().native_handle(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0)
          stamped_ = false;
      } else {
        stamped_ = false;
      }
      bool ready = true;
      if (tls_) {
        auto [hec] = co_await tls_->async_handshake(asio::ssl::stream_base::client,
                                                     as_tuple(use_awaitable));
        if (hec) {
          registrationOver(false, "TLS handshake: " + hec.message());
          ready = false;
        }
      }
      if (ready) {
        in_ = std::make_unique<char[]>(kReadBuffer);
        state_ = State::Registering;
        queue("NICK " + nick_ + "\r\nUSER " + nick_ + " 0 * :solvane bench\r\n");
        co_await readLoop();
      }
    }
  } catch (const std::exception& e) {
    run_.Note("client fault", e.what());
    registrationOver(false, e.what());
  }
  state_ = State::Closed;
  run_.sessionsEnded.fetch_add(1);
}

// Clients spread over several loopback addresses, as real clients come from
// many: the port is chosen at connect time (IP_BIND_ADDRESS_NO_PORT), so
// every address has the whole ephemeral range.
void Client::bindSource(std::error_code& ec) {
  // With 3 sources, clients 0, 1, 2, 3 get hosts 1, 2, 3, 1.
  const uint32_t host = static_cast<uint32_t>(index_ % run_.sources) + 1;
  const asio::ip::address_v4 source((127u << 24) | host);
  socket().open(tcp::v4(), ec);
  if (ec) return;
  socket().set_option(asio::detail::socket_option::boolean<IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT>(true), ec);
  socket().bind({source, 0}, ec);
  // This moves the state to Failed, so the "connect:" report that session makes for the same error
  // has no effect.
  if (ec) registrationOver(false, "bind " + source.to_string() + ": " + ec.message());
}

asio::awaitable<void> Client::readLoop() {
  while (!stopReading_) {
    auto buffer = asio::buffer(in_.get() + have_, kReadBuffer - have_);
    std::tuple<std::error_code, size_t> got;
    if (tls_)
      got = co_await tls_->async_read_some(buffer, as_tuple(use_awaitable));
    else if (stamped_)
      got = co_await readStamped(in_.get() + have_, kReadBuffer - have_);
    else
      got = co_await plain_->async_read_some(buffer, as_tuple(use_awaitable));
    auto [ec, n] = got;
    if (ec) {
      if (!run_.stopping.load()) {
        registrationOver(false, "connection closed: " + ec.message());
        if (state_ == State::Registered) run_.Note("closed after registration", ec.message());
      }
      co_return;
    }
    have_ += n;
    char* const base = in_.get();
    size_t start = 0;
    while (start < have_) {
      auto* nl = static_cast<char*>(std::memchr(base + start, '\n', have_ - start));
      if (!nl) break;
      size_t end = static_cast<size_t>(nl - base);
      size_t len = end - start;
      if (len > 0 && base[end - 1] == '\r') --len;
      onLine(std::string_view(base + start, len));
      start = end + 1;
    }
    if (start > 0) {
      std::memmove(base, base + start, have_ - start);
      have_ -= start;
    } else if (have_ == kReadBuffer) {
      run_.Note("overlong line", std::string_view(base, 80));
      have_ = 0;
    }
  }
}

// A read like async_read_some (one try, then a wait for readiness), with
// recvmsg for the receive time stamp (CLOCK_REALTIME), which it moves onto
// the run's steady clock by the two clocks' distance at the read.
asio::awaitable<std::tuple<std::error_code, size_t>> Client::readStamped(char* at, size_t room) {
  const int fd = plain_->native_handle();
  for (;;) {
    iovec iov{at, room};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n > 0) {
      arrivalNs_ = -1;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec stamp, real;
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        ::clock_gettime(CLOCK_REALTIME, &real);
        const int64_t ago = (real.tv_sec - stamp.tv_sec) * 1'000'000'000LL + (real.tv_nsec - stamp.tv_nsec);
        arrivalNs_ = run_.Now() - ago;
      }
      co_return std::tuple{std::error_code(), static_cast<size_t>(n)};
    }
    if (n == 0) co_return std::tuple{std::error_code(asio::error::eof), size_t{0}};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      co_return std::tuple{std::error_code(errno, std::system_category()), size_t{0}};
    auto [ec] = co_await plain_->async_wait(tcp::socket::wait_read, as_tuple(use_awaitable));
    if (ec) co_return std::tuple{ec, size_t{0}};
  }
}

// Strips optional tags and the sender prefix, then splits off the command: ":a!u@h PRIVMSG #c :hi"
// gives "PRIVMSG" and "#c :hi". A line that ends within its tags or prefix is ignored.
void Client::onLine(std::string_view line) {
  if (!line.empty() && line.front() == '@') {
    auto sp = line.find(' ');
    if (sp == std::string_view::npos) return;
    line.remove_prefix(sp + 1);
  }
  if (!line.empty() && line.front() == ':') {
    auto sp = line.find(' ');
    if (sp == std::string_view::npos) return;
    line.remove_prefix(sp + 1);
  }
  auto sp = line.find(' ');
  std::string_view command = line.substr(0, sp);
  std::string_view params = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);

  if (command == "PRIVMSG") return onPrivmsg(params);
  if (command.size() == 3 && std::all_of(command.begin(), command.end(),
                                         [](char c) { return c >= '0' && c <= '9'; })) {
    return onNumeric((command[0] - '0') * 100 + (command[1] - '0') * 10 + (command[2] - '0'),
                     params);
  }
  if (command == "JOIN") {
    run_.joinLines.fetch_add(1, std::memory_order_relaxed);
  } else if (command == "PING") {
    std::string pong = "PONG ";
    pong += params;
    pong += "\r\n";
    queue(pong);
  } else if (command == "ERROR") {
    run_.Note("ERROR", params);
    registrationOver(false, params);
  }
}

// Turns server replies into counter steps the main thread waits on. The pending flags are cleared
// at the first answer, so one request is counted once even if several replies match.
void Client::onNumeric(int code, std::string_view params) {
  // params: "<our nick> <rest>"
  auto sp = params.find(' ');
  std::string_view rest = sp == std::string_view::npos ? std::string_view() : params.substr(sp + 1);
  auto firstWord = [&] { return rest.substr(0, rest.find(' ')); };
  switch (code) {
    case 1:
      registrationOver(true, "");
      return;
    case 376:  // end of MOTD
    case 422:  // no MOTD
      // The flag keeps a later MOTD reply from counting this client twice.
      if (!welcomed_ && state_ == State::Registered) {
        welcomed_ = true;
        run_.welcomed.fetch_add(1);
      }
      return;
    case 381:  // now an operator
      if (operPending_) {
        operPending_ = false;
        run_.operOk.fetch_add(1);
      }
      return;
    case 366:  // end of names: the join is complete
      if (joinPending_) {
        joinPending_ = false;
        run_.joined.fetch_add(1);
      }
      return;
    case 421: {  // unknown command
      auto word = firstWord();
      run_.Note("unknown command " + std::string(word), rest);
      if (operPending_ && word == "OPER") {
        operPending_ = false;
        run_.operFailed.fetch_add(1);
      } else if (joinPending_ && word == "JOIN") {
        joinPending_ = false;
        run_.joinFailed.fetch_add(1);
      } else if (word == "PRIVMSG") {
        run_.sendErrors.fetch_add(1, std::memory_order_relaxed);
      }
      return;
    }
    case 432: case 433: case 436: case 437:  // nick refused
      run_.Note("nick refused", rest);
      registrationOver(false, rest);
      return;
    case 464: case 481: case 491:  // operator login refused
      run_.Note("OPER refused", rest);
      if (operPending_) {
        operPending_ = false;
        run_.operFailed.fetch_add(1);
      }
      return;
    case 403: case 405: case 471: case 473: case 474: case 475: case 476: case 477:
      run_.Note("JOIN refused", rest);
      if (joinPending_) {
        joinPending_ = false;
        run_.joinFailed.fetch_add(1);
      }
      return;
    case 401: case 404: case 411: case 412:
      run_.Note("PRIVMSG refused", rest);
      run_.sendErrors.fetch_add(1, std::memory_order_relaxed);
      return;
    default:
      if (code >= 400 && code < 600) run_.Note("error " + std::to_string(code), rest);
  }
}

void Client::onPrivmsg(std::string_view params) {
  auto colon = params.find(" :");
  std::string_view text = colon == std::string_view::npos
                              ? params.substr(std::min(params.size(), params.find(' ') + 1))
                              : params.substr(colon + 2);
  Payload p;
  if (!ParsePayload(text, p)) {
    run_.foreignLines.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (log_.Record(p.slot, p.seq) != DeliveryLog::Mark::New) return;
  const int64_t now = run_.Now();
  const int64_t us = std::max<int64_t>(0, (now - p.sendNs) / 1000);
  latenciesUs.push_back(static_cast<uint32_t>(std::min<int64_t>(us, UINT32_MAX)));
  if (arrivalNs_ >= 0) {
    const int64_t at = std::clamp<int64_t>((arrivalNs_ - p.sendNs) / 1000, 0, us);
    arrivalUs.push_back(static_cast<uint32_t>(std::min<int64_t>(at, UINT32_MAX)));
  }
  unique.store(log_.Unique(), std::memory_order_relaxed);
  lastDeliveryNs.store(now, std::memory_order_relaxed);
}

// The state check lets just the first outcome through, so a client is counted once and starts one
// successor; later calls are harmless.
void Client::registrationOver(bool ok, std::string_view why) {
  if (state_ != State::Connecting && state_ != State::Registering) return;
  if (ok) {
    state_ = State::Registered;
    registeredNs.store(run_.Now(), std::memory_order_relaxed);
    run_.registered.fetch_add(1);
  } else {
    state_ = State::Failed;
    run_.Note("registration failed", why);
    run_.registrationFailed.fetch_add(1);
  }
  run_.StartNext();
}

void Client::Oper() {
  asio::post(exec_, [this] {
    if (state_ != State::Registered) return;
    operPending_ = true;
    queue("OPER " + run_.operName + " " + run_.operPassword + "\r\n");
  });
}

void Client::Join(std::string channel) {
  asio::post(exec_, [this, channel = std::move(channel)] {
    if (state_ != State::Registered) return;
    joinPending_ = true;
    queue("JOIN " + channel + "\r\n");
  });
}

void Client::Send(std::string target, uint32_t slot, uint32_t lines, int64_t intervalNs,
                  int64_t offsetNs) {
  asio::post(exec_, [=, this, target = std::move(target)] {
    if (state_ != State::Registered) return;
    linePrefix_ = "PRIVMSG " + target + " :";
    slot_ = slot;
    linesToSend_ = lines;
    sent_ = 0;
    if (intervalNs <= 0) {
      backToBack_ = true;
      sendLine();
    } else {
      asio::co_spawn(exec_, pacedSend(intervalNs, offsetNs), asio::detached);
    }
  });
}

asio::awaitable<void> Client::pacedSend(int64_t intervalNs, int64_t offsetNs) {
  timer_.emplace(exec_);
  timer_->expires_after(std::chrono::nanoseconds(offsetNs));
  while (sent_ < linesToSend_) {
    auto [ec] = co_await timer_->async_wait(as_tuple(use_awaitable));
    if (ec || state_ != State::Registered) co_return;
    sendLine();
    timer_->expires_at(timer_->expiry() + std::chrono::nanoseconds(intervalNs));
  }
}

// With a batch of 10 and 25 lines to send, successive calls add 10, 10 and 5 lines. Every line
// gets its own time stamp.
void Client::sendLine() {
  // Back to back, up to `batch` lines go into one write; paced, one a tick.
  const uint32_t count = backToBack_ ? run_.batch : 1;
  for (uint32_t k = 0; k < count && sent_ < linesToSend_; ++k) {
    char payload[kMaxPayload];
    const size_t n = FormatPayload(payload, {slot_, sent_, run_.Now()});
    out_ += linePrefix_;
    out_.append(payload, n);
    if (!run_.filler.empty()) {
      out_ += ' ';
      out_ += run_.filler;
    }
    out_ += "\r\n";
    // Counts the sender as done when its last line is buffered, which may be before it is written.
    if (++sent_ == linesToSend_) run_.sendersDone.fetch_add(1);
  }
  flush();
}

void Client::queue(std::string_view text) {
  out_ += text;
  flush();
}

// One write runs at a time, as async_write requires on a stream. inflight_ must stay untouched
// until the handler runs, so new text goes to out_ and is picked up by the handler.
void Client::flush() {
  if (writing_ || out_.empty() || state_ == State::Closed) return;
  writing_ = true;
  std::swap(out_, inflight_);
  out_.clear();
  auto done = [this](std::error_code ec, size_t) {
    writing_ = false;
    if (ec) {
      if (!run_.stopping.load()) run_.Note("write failed", ec.message());
      return;
    }
    // Waiting text, such as a PONG, goes out before the next batch. This chain keeps a
    // back-to-back sender going without a loop.
    if (!out_.empty())
      flush();
    else if (backToBack_ && sent_ < linesToSend_)
      sendLine();
  };
  if (tls_)
    asio::async_write(*tls_, asio::buffer(inflight_), done);
  else
    asio::async_write(*plain_, asio::buffer(inflight_), done);
}

void Client::StopReading() {
  asio::post(exec_, [this] { stopReading_ = true; });
}

void Client::Close() {
  asio::post(exec_, [this] {
    std::error_code ec;
    if (timer_) timer_->cancel();
    socket().shutdown(tcp::socket::shutdown_both, ec);
    socket().close(ec);
  });
}

}  // namespace solvane::bench
