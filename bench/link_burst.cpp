// solvane-link-burst: how long a link's burst takes for a large state, how
// many bytes it queues, and whether other sessions stall meanwhile.
//
// A server runs in this process on 127.0.0.1; a child process connects the
// clients (each registers and joins one of the channels, then stays idle).
// Once the registry holds them all, a fake peer on the link port sends PASS
// and SERVER and reads the burst up to EOB, while a registered probe client
// measures PING round trips. Loopback only; bounded in time.
//
//   solvane-link-burst [clients (10000)] [channels (1000)] [debug] 2>log
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "link/link_manager.h"
#include "server.h"

namespace {

using Clock = std::chrono::steady_clock;

int connectTo(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void sendAll(int fd, const std::string& bytes) {
  for (size_t off = 0; off < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) std::exit(1);
    off += static_cast<size_t>(n);
  }
}

// Reads until the buffer ends with the text; false after the deadline.
bool readUntil(int fd, const std::string& end, std::string& buffer, Clock::time_point deadline) {
  char chunk[65536];
  while (buffer.size() < end.size() || buffer.compare(buffer.size() - end.size(), end.size(), end) != 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

// The child: connects and registers the clients, then idles until the
// parent closes the pipe.
[[noreturn]] void runClients(int portPipe, size_t clients, size_t channels) {
  uint16_t port = 0;
  if (::read(portPipe, &port, sizeof port) != sizeof port) std::_Exit(1);
  std::vector<int> fds;
  fds.reserve(clients);
  for (size_t i = 0; i < clients; ++i) {
    int fd = connectTo(port);
    char lines[160];
    std::snprintf(lines, sizeof lines, "NICK b%zu\r\nUSER b 0 * :bench user %zu\r\nJOIN #ch%zu\r\n", i, i,
                  i % channels);
    sendAll(fd, lines);
    fds.push_back(fd);
  }
  char c;
  while (::read(portPipe, &c, 1) > 0) {
  }
  std::_Exit(0);
}

long residentKiB() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  std::fclose(f);
  return kib;
}

}  // namespace

int main(int argc, char** argv) {
  size_t clients = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  size_t channels = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000;
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);

  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return 1;
  // Forked before any thread exists.
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[1]);
    runClients(pipeFds[0], clients, channels);
  }
  ::close(pipeFds[0]);

  using namespace solvane;
  // With "debug", the server logs every line and the burst's queued bytes.
  DebugMode = argc > 3 && std::string(argv[3]) == "debug";
  auto cfg = DefaultConfig();
  cfg->Server.Listen.Host = "127.0.0.1";
  cfg->Server.Listen.Port = 0;
  cfg->Limits.MaxClients = static_cast<int64_t>(clients) + 10;
  cfg->Limits.MaxChannels = static_cast<int64_t>(channels);
  cfg->Channels.AutoJoin = std::vector<std::string>{};
  cfg->Linking.Enable = true;
  cfg->Linking.ServerPort = 0;
  cfg->Linking.Password = "benchpw";
  auto server = Server::NewServer(cfg);
  if (auto err = server->Open()) {
    std::cerr << *err << "\n";
    return 1;
  }
  uint16_t port = server->Port();
  if (::write(pipeFds[1], &port, sizeof port) != sizeof port) return 1;

  auto deadline = Clock::now() + std::chrono::seconds(120);
  for (;;) {
    auto stats = server->GetServerStats();
    if (stats["registered_clients"] == static_cast<int64_t>(clients) &&
        stats["total_channels"] == static_cast<int64_t>(channels))
      break;
    if (Clock::now() > deadline) {
      std::cerr << "state not reached: " << stats["registered_clients"] << " clients, " << stats["total_channels"]
                << " channels\n";
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  long rssBefore = residentKiB();

  // A probe client whose PINGs measure how other sessions fare.
  int probe = connectTo(port);
  std::string buffer;
  sendAll(probe, "NICK probe\r\nUSER p 0 * :probe\r\n");
  if (!readUntil(probe, "End of /MOTD command\r\n", buffer, Clock::now() + std::chrono::seconds(10))) return 1;
  // An operator: the flood rule would end a client that pings back to back.
  sendAll(probe, "OPER admin pumpkins\r\n");
  if (!readUntil(probe, "is now an IRC operator\r\n", buffer, Clock::now() + std::chrono::seconds(10))) return 1;
  // Round trips of back-to-back PINGs until stop is set (or count is reached).
  auto ping = [&](std::atomic<bool>& stop, int count, std::vector<double>& rtts) {
    std::string pong;
    for (int i = 0; !stop.load() && i < count; ++i) {
      std::string token = "t" + std::to_string(rtts.size()) + "-" + std::to_string(i);
      auto t0 = Clock::now();
      sendAll(probe, "PING :" + token + "\r\n");
      pong.clear();
      if (!readUntil(probe, ":" + token + "\r\n", pong, Clock::now() + std::chrono::seconds(10))) break;
      rtts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  };
  std::atomic<bool> stop{false};
  // Round trips with no burst going on, for comparison.
  std::vector<double> quiet;
  ping(stop, 200, quiet);
  std::vector<double> rtts;
  std::thread pinger([&] { ping(stop, 100000, rtts); });

  int peer = connectTo(server->Links().Port());
  std::string burst;
  auto start = Clock::now();
  sendAll(peer, "PASS benchpw\r\nSERVER bench.peer 1 :burst measurement\r\n");
  bool complete = readUntil(peer, "\r\nEOB\r\n", burst, Clock::now() + std::chrono::seconds(60));
  auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  long rssAfter = residentKiB();
  stop = true;
  pinger.join();

  size_t lines = static_cast<size_t>(std::count(burst.begin(), burst.end(), '\n'));
  size_t nickLines = 0, njoin = 0;
  for (size_t at = 0; at < burst.size();) {
    size_t nl = burst.find('\n', at);
    if (burst.compare(at, 5, "NICK ") == 0) ++nickLines;
    if (burst.compare(at, 6, "NJOIN ") == 0) ++njoin;
    at = nl == std::string::npos ? burst.size() : nl + 1;
  }
  std::sort(rtts.begin(), rtts.end());
  std::sort(quiet.begin(), quiet.end());
  auto pct = [](const std::vector<double>& v, double q) {
    return v.empty() ? 0.0 : v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
  };
  std::printf(
      "burst complete=%d clients=%zu channels=%zu lines=%zu nick_lines=%zu njoin_lines=%zu bytes=%zu "
      "time_ms=%.1f rss_before_kib=%ld rss_after_kib=%ld probe_pings=%zu probe_p50_ms=%.2f probe_max_ms=%.2f "
      "quiet_p50_ms=%.2f quiet_max_ms=%.2f\n",
      complete, clients, channels, lines, nickLines, njoin, burst.size(), elapsed, rssBefore, rssAfter, rtts.size(),
      pct(rtts, 0.5), pct(rtts, 1.0), pct(quiet, 0.5), pct(quiet, 1.0));

  ::close(peer);
  ::close(probe);
  ::close(pipeFds[1]);
  ::waitpid(child, nullptr, 0);
  server->Shutdown();
  server->Stop();
  return complete ? 0 : 1;
}
