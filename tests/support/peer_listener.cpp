#include "peer_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "slowdown.h"

namespace solvane::testing {
namespace {

// The lowest port the kernel hands out for port 0 and outgoing connections.
int ephemeralLow() {
  int low = 32768, high = 60999;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768;
    std::fclose(f);
  }
  return low;
}

int bindTo(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

int BindLoopback(uint16_t& port) {
  // Below the ephemeral range, which the servers under test (port 0) and
  // every outgoing connection take from: a port found here and let go stays
  // free, unless another test picks the same one at random.
  thread_local std::mt19937 random(std::random_device{}());
  static const int low = ephemeralLow();
  if (low > 10001) {
    std::uniform_int_distribution<int> pick(10000, low - 1);
    for (int tries = 0; tries < 50; ++tries) {
      port = static_cast<uint16_t>(pick(random));
      if (int fd = bindTo(port); fd >= 0) return fd;
    }
  }
  port = 0;
  return bindTo(port);
}

PeerListener::PeerListener() {
  fd_ = BindLoopback(port_);
  if (fd_ >= 0 && ::listen(fd_, 16) != 0) Close();
}

PeerListener::~PeerListener() { Close(); }

void PeerListener::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::unique_ptr<TestClient> PeerListener::Accept(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return nullptr;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(Slow(timeout).count())) <= 0) return nullptr;
  int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? nullptr : TestClient::Adopt(fd);
}

}  // namespace solvane::testing
