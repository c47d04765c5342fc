#include "test_client.h"

#include "slowdown.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace solvane::testing {

TestClient::TestClient(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

TestClient::~TestClient() { Close(); }

void TestClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TestClient::SendRaw(const std::string& bytes) {
  size_t off = 0;
  while (fd_ >= 0 && off < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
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
    if (eof_ || fd_ < 0) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r <= 0) continue;
    char buf[8192];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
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
    auto line = ReadLine(left / kSlowdown + std::chrono::milliseconds(1));
    if (!line) return "";
    if (std::regex_match(*line, re)) return *line;
    skipped_.push_back(*line);
  }
}

bool TestClient::ExpectNothing(std::chrono::milliseconds window) {
  skipped_.clear();
  auto line = ReadLine(window);
  if (line) skipped_.push_back(*line);
  return !line;
}

bool TestClient::WaitClosed(std::chrono::milliseconds timeout) {
  skipped_.clear();
  auto deadline = std::chrono::steady_clock::now() + Slow(timeout);
  while (std::chrono::steady_clock::now() < deadline) {
    auto line = ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()) / kSlowdown + std::chrono::milliseconds(1));
    if (!line && eof_) return true;
    if (line) skipped_.push_back(*line);
  }
  return eof_;
}

bool TestClient::Register(const std::string& nick, const std::string& user) {
  Send("NICK " + nick);
  Send("USER " + user + " 0 * :Real Name");
  return !Expect(":\\S+ 376 " + nick + " .*").empty();
}

}  // namespace solvane::testing
