/*
 * Acts as a line-based IRC client for tests, over plain TCP or TLS, with every read bound by a
 * deadline. Incoming bytes gather in one buffer from which ReadLine cuts lines; the other reading
 * methods loop over it and consume what they pass, so a line skipped by one is gone for the next.
 * Callers give timeouts unscaled, and they are stretched by the slowdown factor inside. After a
 * failed connect there is no descriptor: sends do nothing and ReadLine returns empty at once.
 */
#include "test_client.h"

#include "slowdown.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace solvane::testing {

TestClient::TestClient(uint16_t port, bool tls) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    Close();
    return;
  }
  // A command and the barrier after it leave at once, not after a delayed
  // acknowledgement.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!tls) return;
  tlsContext_ = SSL_CTX_new(TLS_client_method());
  tls_ = tlsContext_ ? SSL_new(tlsContext_) : nullptr;
  if (!tls_ || SSL_set_fd(tls_, fd_) != 1 || SSL_connect(tls_) != 1) {
    Close();
    return;
  }
  // Non-blocking from here on: a record that carries no application data
  // (a session ticket) must not block a read past its deadline.
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

std::unique_ptr<TestClient> TestClient::Adopt(int fd) {
  std::unique_ptr<TestClient> c(new TestClient());
  c->fd_ = fd;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return c;
}

TestClient::~TestClient() { Close(); }

// Resetting each handle makes a second call harmless, such as the destructor's after an explicit
// close. SSL_free sends no closing alert, so a TLS peer just sees the connection end.
void TestClient::Close() {
  if (tls_) SSL_free(tls_);
  if (tlsContext_) SSL_CTX_free(tlsContext_);
  tls_ = nullptr;
  tlsContext_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Partial writes advance the offset until all bytes are out. Errors return silently and show up
// only as a missing reply.
void TestClient::SendRaw(const std::string& bytes) {
  size_t off = 0;
  while (fd_ >= 0 && off < bytes.size()) {
    if (tls_) {
      int n = SSL_write(tls_, bytes.data() + off, static_cast<int>(bytes.size() - off));
      if (n > 0) {
        off += static_cast<size_t>(n);
        continue;
      }
      // TLS may have to read before it can write, so the wait follows the direction it asks for.
      // The offset has not moved, so the retry passes the same bytes, as OpenSSL requires.
      int err = SSL_get_error(tls_, n);
      if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return;
      pollfd p{fd_, static_cast<short>(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
      if (::poll(&p, 1, 2000) <= 0) return;
      continue;
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process.
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// Returns the byte count, 0 when TLS has no application data yet, or -1 at the end or on an error.
// The plain branch can block, so ReadLine polls first.
long TestClient::receive(char* buf, size_t size) {
  if (!tls_) {
    ssize_t n = ::recv(fd_, buf, size, 0);
    return n > 0 ? n : -1;
  }
  int n = SSL_read(tls_, buf, static_cast<int>(size));
  if (n > 0) return n;
  int err = SSL_get_error(tls_, n);
  return err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE ? 0 : -1;
}

void TestClient::Send(const std::string& line) { SendRaw(line + "\r\n"); }

std::optional<std::string> TestClient::ReadLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + Slow(timeout);
  for (;;) {
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // Checked after the buffer, so complete lines received before the close are still handed out;
    // an unfinished last line is not.
    if (eof_ || fd_ < 0) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // OpenSSL may already hold decrypted bytes that poll cannot see; polling then could wait out
    // the deadline with data at hand.
    if (!tls_ || SSL_pending(tls_) == 0) {
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r <= 0) continue;
    }
    char buf[8192];
    long n = receive(buf, sizeof buf);
    if (n < 0) {
      eof_ = true;
      continue;
    }
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

std::string TestClient::Expect(const std::string& pattern, std::chrono::milliseconds timeout) {
  std::regex re(pattern);
  skipped_.clear();
  auto deadline = std::chrono::steady_clock::now() + Slow(timeout);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    // ReadLine stretches its timeout again, so the factor is divided out first. At factor 6, 600ms
    // left gives 101ms, stretched to 606ms; 5ms left divides to 0, and the added 1ms keeps the
    // wait above zero.
    auto line = ReadLine(left / kSlowdown + std::chrono::milliseconds(1));
    if (!line) return "";
    // The pattern has to cover the whole line, not just a part of it.
    if (std::regex_match(*line, re)) return *line;
    skipped_.push_back(*line);
  }
}

std::vector<std::string> TestClient::LinesUntil(const std::string& last, std::chrono::milliseconds timeout) {
  std::vector<std::string> lines;
  auto deadline = std::chrono::steady_clock::now() + Slow(timeout);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return lines;
    auto line = ReadLine(left / kSlowdown + std::chrono::milliseconds(1));
    if (!line) return lines;
    lines.push_back(*line);
    // The closing line is included, so a result that does not end with it means timeout or close.
    if (*line == last) return lines;
  }
}

std::vector<std::string> TestClient::Barrier(std::chrono::milliseconds timeout) {
  // A fresh number each time keeps a late PONG from an earlier barrier from ending this one.
  std::string token = "barrier-" + std::to_string(++barriers_);
  Send("PING :" + token);
  std::string pong = " PONG ";
  std::string end = " :" + token;
  std::vector<std::string> lines;
  auto deadline = std::chrono::steady_clock::now() + Slow(timeout);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto line = left.count() > 0 ? ReadLine(left / kSlowdown + std::chrono::milliseconds(1)) : std::nullopt;
    if (!line) {
      // The marker keeps a failed barrier from looking like an empty, quiet result.
      lines.push_back(kNoPong);
      return lines;
    }
    // Accepts the reply with or without a server prefix: ":host PONG host :barrier-3" matches on
    // the inner word, "PONG host :barrier-3" on its start.
    if (line->size() > end.size() && line->compare(line->size() - end.size(), end.size(), end) == 0 &&
        (line->find(pong) != std::string::npos || line->rfind(pong.substr(1), 0) == 0))
      return lines;
    lines.push_back(*line);
  }
}

::testing::AssertionResult TestClient::Quiet(std::chrono::milliseconds timeout) {
  skipped_ = Barrier(timeout);
  if (skipped_.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "lines before the barrier's PONG:";
  for (const auto& line : skipped_) failure << "\n  " << line;
  return failure;
}

bool TestClient::WaitClosed(std::chrono::milliseconds timeout) {
  skipped_.clear();
  auto deadline = std::chrono::steady_clock::now() + Slow(timeout);
  while (std::chrono::steady_clock::now() < deadline) {
    auto line = ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()) / kSlowdown + std::chrono::milliseconds(1));
    // An empty read may be a mere timeout; only eof_ proves the close.
    if (!line && eof_) return true;
    if (line) skipped_.push_back(*line);
  }
  return eof_;
}

bool TestClient::Register(const std::string& nick, const std::string& user) {
  Send("NICK " + nick);
  Send("USER " + user + " 0 * :Real Name");
  // 376 ends the message of the day, so success also means the welcome burst up to it has been
  // read.
  return !Expect(":\\S+ 376 " + nick + " .*").empty();
}

}  // namespace solvane::testing
