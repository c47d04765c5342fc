// A bounded soak: thousands of short sessions (connect, register, join,
// part, quit, or a dropped connection) against one server while a talker
// keeps a channel busy and readers that never read sit in it. When all of
// them have ended the server holds no client and only the channels it
// started with, every client
// and channel record has been freed, and the process has its descriptors
// and its heap back.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <locale>
#include <mutex>
#include <thread>

#include "channel.h"
#include "channel_helpers.h"
#include "client.h"
#include "log_capture.h"
#include "process_runner.h"
#include "slowdown.h"
#include "util/log.h"

#include "heap_in_use.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SOAK_SANITIZED 1
#endif

using namespace solvane;
using namespace solvane::testing;
using namespace std::chrono_literals;

namespace {

// Sanitizer builds run fewer cycles: TSan in CI must stay well under a
// minute on two cores.
constexpr int kCycles = 3000 / kSlowdown;
constexpr int kWorkers = 4;
constexpr int kSlowRounds = kSlowdown > 1 ? 2 : 6;
constexpr int kSlowPerRound = 8;
constexpr int kRooms = 16;
// Lines the talker sends between two barriers.
constexpr int kBatch = 100;
// A reader that stopped reading must be dropped for its backed-up output
// well before its read deadline would drop it for saying nothing.
constexpr auto kDropWait = 10s;
constexpr auto kReadDeadline = 60s;
// Heap growth over the soak that still counts as "back". The sanitizers
// count the bytes the program holds (a few KiB of growth seen); glibc's
// count includes what its per-thread caches keep (some 70 KiB seen). A
// leaked client or channel record per session would be megabytes.
#ifdef SOAK_SANITIZED
constexpr size_t kHeapSlack = 32 * 1024;
#else
constexpr size_t kHeapSlack = 256 * 1024;
#endif

size_t heapInUse() {
  // Lines still waiting in the log's buffer are not the server's state.
  FlushLog();
  return HeapInUse();
}

size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

size_t residentKiB() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) / 1024;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return WaitUntil(done, Slow(timeout));
}

// A connection that registers, joins a channel and then reads nothing, on a
// small receive buffer so what the server sends it backs up quickly.
class SilentReader {
 public:
  SilentReader(uint16_t port, const std::string& nick, const std::string& channel) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    std::string lines = "NICK " + nick + "\r\nUSER user 0 * :Silent\r\nJOIN " + channel + "\r\n";
    ::send(fd_, lines.data(), lines.size(), MSG_NOSIGNAL);
  }
  ~SilentReader() { Close(false); }
  SilentReader(const SilentReader&) = delete;
  SilentReader& operator=(const SilentReader&) = delete;

  // reset: drop the connection with unread data (RST) instead of a FIN.
  void Close(bool reset) {
    if (fd_ < 0) return;
    if (reset) {
      linger l{1, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// What the soak saw go wrong; the first few descriptions are kept.
struct Failures {
  std::atomic<int> count{0};
  std::mutex mu;
  std::vector<std::string> first;

  void Add(const std::string& what) {
    ++count;
    std::lock_guard lock(mu);
    if (first.size() < 5) first.push_back(what);
  }
  std::string Text() {
    std::lock_guard lock(mu);
    std::string out;
    for (const auto& f : first) out += f + "\n";
    return out;
  }
};

// The records a phase of the soak made, watched without keeping them alive.
struct Watched {
  std::mutex mu;
  std::vector<std::weak_ptr<Client>> clients;
  std::vector<std::weak_ptr<Channel>> channels;

  void Add(Registry& registry, const std::string& nick, const std::string& channel) {
    auto client = registry.GetClient(nick);
    auto record = channel.empty() ? nullptr : registry.GetChannel(channel);
    std::lock_guard lock(mu);
    if (client) clients.push_back(client);
    if (record) channels.push_back(record);
  }
  size_t Alive() {
    std::lock_guard lock(mu);
    size_t n = 0;
    for (const auto& c : clients) n += !c.expired();
    for (const auto& c : channels) n += !c.expired();
    return n;
  }
  size_t Size() {
    std::lock_guard lock(mu);
    return clients.size() + channels.size();
  }
  // The weak references keep their control blocks (and, for records made
  // with make_shared, their storage) allocated: dropped before the heap is
  // measured.
  void Clear() {
    std::lock_guard lock(mu);
    std::vector<std::weak_ptr<Client>>().swap(clients);
    std::vector<std::weak_ptr<Channel>>().swap(channels);
  }
};

class Soak {
 public:
  // The channels of channels.auto_join exist from the start, empty.
  Soak(ServerFixture& f, const LogCapture& log)
      : f_(f), log_(log), startChannels_(f.registry().GetCounts().channels) {}

  // One session of cycle n, ended in one of several ways.
  void Cycle(int worker, int n) {
    std::string nick = "s" + std::to_string(worker) + "x" + std::to_string(n);
    std::string room = "#room" + std::to_string(n % kRooms);
    auto c = f_.Connect();
    if (n % 7 == 3) {
      // Gone before registering.
      c->Send("NICK " + nick);
      c->Close();
      return;
    }
    if (!c->Register(nick)) return failures_.Add(nick + ": no welcome");
    if (!JoinMore(*c, nick, room)) return failures_.Add(nick + ": no join burst for " + room);
    if (n % 4 == 1 && !JoinMore(*c, nick, "#busy")) return failures_.Add(nick + ": no join burst for #busy");
    watched_.Add(f_.registry(), nick, room);
    c->Send("PART " + room + " :cycle");
    if (c->Expect(":" + Mask(nick) + " PART " + room + " :cycle", Slow(10s)).empty()) {
      // A #busy member whose thread fell behind the talker is dropped by the
      // server for its send queue, as it should be; any other missing echo
      // is a lost line.
      if (n % 4 == 1 && c->WaitClosed() && droppedForSendQueue(nick)) {
        ++droppedMembers_;
        return;
      }
      const auto& seen = c->Skipped();
      return failures_.Add(nick + ": no PART echo (" + std::to_string(seen.size()) + " lines read, last: " +
                           (seen.empty() ? std::string("none") : seen.back()) + ")");
    }
    if (n % 5 == 2) {
      c->Close();  // no QUIT: the connection just ends
      return;
    }
    c->Send("QUIT :cycle");
    if (!c->WaitClosed()) failures_.Add(nick + ": still open after QUIT");
  }

  void Cycles(int worker, int from, int to) {
    for (int n = from; n < to; ++n) Cycle(worker, n);
  }

  // Readers that stop reading in #busy: half are dropped by the server
  // (their output backs up), half close with data unread.
  void SilentRound(int round) {
    std::vector<std::unique_ptr<SilentReader>> readers;
    std::vector<std::string> nicks;
    auto busy = f_.registry().GetChannel("#busy");
    if (!busy) return failures_.Add("no #busy");
    for (int i = 0; i < kSlowPerRound; ++i) {
      nicks.push_back("q" + std::to_string(round) + "x" + std::to_string(i));
      readers.push_back(std::make_unique<SilentReader>(f_.port(), nicks.back(), "#busy"));
    }
    for (const auto& nick : nicks) {
      bool joined = waitFor([&] {
        auto c = f_.registry().GetClient(nick);
        return c && busy->HasClient(*c);
      }, 3000ms);
      if (!joined) failures_.Add(nick + ": silent reader never joined #busy");
      watched_.Add(f_.registry(), nick, "");
    }
    // Enough channel traffic after the joins to fill their small buffers.
    int64_t mark = talked_.load();
    if (!waitFor([&] { return talked_.load() >= mark + 2 * kBatch; }, 5000ms)) failures_.Add("the talker stalled");
    for (int i = 0; i < kSlowPerRound; ++i) {
      if (i % 2 == 0) {
        readers[i]->Close(true);
        continue;
      }
      if (!waitFor([&] { return !f_.registry().GetClient(nicks[i]); }, kDropWait))
        failures_.Add(nicks[i] + ": a reader that stopped reading was never dropped");
    }
  }

  // Keeps #busy busy until stop: lines of 450 bytes, paced by a PING
  // barrier every kBatch lines.
  void Talk(TestClient& talker, const std::atomic<bool>& stop) {
    std::string batchText;
    for (int i = 0; i < kBatch; ++i) batchText += "PRIVMSG #busy :" + std::string(450, 'z') + "\r\n";
    for (int batch = 0; !stop; ++batch) {
      talker.SendRaw(batchText);
      std::string token = "t" + std::to_string(batch);
      talker.Send("PING :" + token);
      if (talker.Expect(":Solvane PONG Solvane :" + token, 5000ms).empty()) {
        failures_.Add("talker: no PONG");
        return;
      }
      talked_ += kBatch;
    }
  }

  // Every phase's sessions, talker included, across threads.
  void Run(int cycles, int silentRounds) {
    auto talker = JoinedClient(f_, "talker", "#busy");
    if (!talker || !MakeOper(f_, "talker")) return failures_.Add("talker: could not set up");
    watched_.Add(f_.registry(), "talker", "#busy");
    std::atomic<bool> stop{false};
    std::thread talk([&] { Talk(*talker, stop); });
    std::vector<std::thread> threads;
    int share = cycles / kWorkers;
    for (int w = 0; w < kWorkers; ++w) threads.emplace_back([this, w, share] { Cycles(w, w * share, (w + 1) * share); });
    threads.emplace_back([this, silentRounds] {
      for (int r = 0; r < silentRounds; ++r) SilentRound(r);
    });
    for (auto& t : threads) t.join();
    stop = true;
    talk.join();
    talker->Send("QUIT :done");
    if (!talker->WaitClosed()) failures_.Add("talker: still open after QUIT");
  }

  // Waits for the server to be empty and every watched record freed.
  bool Settled() {
    return waitFor([&] {
      auto counts = f_.registry().GetCounts();
      return counts.clients == 0 && counts.channels == startChannels_ && watched_.Alive() == 0;
    }, 5000ms);
  }

  // What is left when Settled failed.
  std::string Leftovers() {
    auto counts = f_.registry().GetCounts();
    std::string out = std::to_string(counts.clients) + " clients, " + std::to_string(counts.channels) +
                      " channels (";
    for (const auto& [name, channel] : f_.registry().GetChannels())
      out += name + " with " + std::to_string(channel->GetClientCount()) + " members; ";
    return out + "), " + std::to_string(watched_.Alive()) + " of " + std::to_string(watched_.Size()) +
           " watched records alive";
  }

  Failures failures_;
  Watched watched_;
  std::atomic<int> droppedMembers_{0};

 private:
  // The server logged that it gave up on the nick's backed-up output.
  bool droppedForSendQueue(const std::string& nick) const {
    std::string start = "Error sending message to " + nick + "@";
    for (const auto& m : log_.Messages())
      if (m.rfind(start, 0) == 0 && m.find(": send queue over ") != std::string::npos) return true;
    return false;
  }

  ServerFixture& f_;
  const LogCapture& log_;
  int64_t startChannels_;
  std::atomic<int64_t> talked_{0};
};

// Before the log is captured and threads start: sanitizer reports go to
// the real standard error, not into the captured log; and libstdc++'s
// ctype<char>::narrow cache, which it fills lazily without a lock, is
// filled here once, as regexes compiled on several threads at once
// (TestClient::Expect) would race on it.
void prepareProcess() {
#ifdef SOAK_SANITIZED
  static int reportFd = ::dup(STDERR_FILENO);
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(reportFd)));
#endif
  const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
  for (int c = 0; c < 256; ++c) ctype.narrow(static_cast<char>(c), '\0');
}

// The last lines of the log, for a failure message.
std::string logTail(const LogCapture& log) {
  auto lines = log.Messages();
  std::string out;
  for (size_t i = lines.size() > 30 ? lines.size() - 30 : 0; i < lines.size(); ++i) out += lines[i] + "\n";
  return out;
}

}  // namespace

TEST(Soak, SessionsAndSilentReadersLeaveNothingBehind) {
  prepareProcess();
  LogCapture log;  // some hundred thousand lines
  Timings timings = FastTimings();
  timings.readTimeoutRegistered = Slow(std::chrono::nanoseconds(kReadDeadline));
  ServerFixture f(TestConfig(), timings);
  // The WHOWAS history keeps every nick that leaves, up to its bound: a
  // bound the warm-up fills keeps it at its full size from there on.
  f.registry().Whowas().SetTotal(kWorkers * 10);
  Soak soak(f, log);
  size_t fds = openDescriptors();

  // A warm-up brings the server's and the allocator's caches to their size.
  auto started = std::chrono::steady_clock::now();
  soak.Run(kWorkers * 25, 1);
  ASSERT_EQ(soak.failures_.count, 0) << soak.failures_.Text() << logTail(log);
  ASSERT_TRUE(soak.Settled()) << soak.Leftovers();
  soak.watched_.Clear();
  ASSERT_TRUE(waitFor([&] { return openDescriptors() == fds; }, 3000ms)) << openDescriptors() << " fds, " << fds << " at the start";
  size_t heap = heapInUse();
  size_t rss = residentKiB();

  soak.Run(kCycles, kSlowRounds);
  EXPECT_EQ(soak.failures_.count, 0) << soak.failures_.Text() << logTail(log);
  size_t watched = soak.watched_.Size();
  EXPECT_GT(watched, static_cast<size_t>(kCycles));
  EXPECT_TRUE(soak.Settled()) << soak.Leftovers();
  soak.watched_.Clear();
  EXPECT_TRUE(waitFor([&] { return openDescriptors() == fds; }, 3000ms)) << openDescriptors() << " fds, " << fds << " at the start";
  // Teardown that is still finishing on a loaded machine holds memory for
  // a moment; a leak holds it for good.
  size_t heapAfter = 0;
  waitFor([&] { return (heapAfter = heapInUse()) <= heap + kHeapSlack; }, 3000ms);
  EXPECT_LE(heapAfter, heap + kHeapSlack) << "heap in use " << heap << " -> " << heapAfter << " bytes";
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::printf("soak: %d cycles, %d silent readers in %lld ms; heap %zu -> %zu bytes, rss %zu -> %zu KiB, %zu fds; "
              "%d cycling members dropped for their send queue\n",
              kCycles, kSlowRounds * kSlowPerRound, static_cast<long long>(took.count()), heap, heapAfter, rss,
              residentKiB(), fds, soak.droppedMembers_.load());
}
