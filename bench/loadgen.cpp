// solvane-bench: a load generator for IRC servers on this machine.
//
// It connects and registers clients, optionally logs senders in as
// operators, joins them to channels, has senders send stamped PRIVMSG lines
// and measures at the receivers. It prints one "result" line of key=value
// fields on standard output (progress goes to standard error). Every run is
// bounded in time and stops by itself; it talks to loopback addresses only.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "client.h"
#include "proc_stats.h"
#include "stats.h"

namespace solvane::bench {
namespace {

struct Options {
  std::string scenario;
  std::string host = "127.0.0.1";
  int port = 6667;
  bool tls = false;
  size_t clients = 0;     // register scenarios
  size_t groups = 0;      // message scenarios: channels or pairs
  size_t members = 0;     // clients per group
  size_t senders = 0;     // senders per group (the first members)
  size_t stalled = 0;     // members per group that stop reading once joined
  uint32_t lines = 0;     // lines per sender
  double rate = 0;        // lines per second per sender; 0 = back to back
  bool privateTarget = false;
  size_t concurrency = 500;
  std::string oper;       // name:password
  pid_t pid = 0;
  double idle = 3;
  double timeout = 120;
  double drain = 5;
  int threads = 0;
  int contexts = 1;       // io_contexts: 1 (all threads on it) or one a thread
  size_t filler = 24;
  uint32_t batch = 10;    // lines per write, back to back
  uint32_t sources = 1;   // source addresses 127.0.0.1 .. 127.0.0.<sources>
  std::string tag;
  std::string label;
};

[[noreturn]] void usage(const std::string& error) {
  if (!error.empty()) std::cerr << "solvane-bench: " << error << "\n";
  std::cerr <<
      "usage: solvane-bench --scenario NAME [options]\n"
      "scenarios:\n"
      "  register        --clients 10000 connect and register, then idle (memory per client)\n"
      "  tls             --clients 1000 connect and register over TLS\n"
      "  channel         one channel of 500 members, 50 senders x 40 lines\n"
      "  channels        200 channels x 25 members, every member sends 20 lines\n"
      "  pairs           1000 private pairs, each side sends 40 lines to the other\n"
      "  channel-paced, pairs-paced   the same at 2 lines/s per sender\n"
      "  channel-paced-stalled   channel-paced with one more member that stopped reading\n"
      "options:\n"
      "  --host ADDR (loopback only, 127.0.0.1)  --port N  --tls\n"
      "  --clients N --groups N --members N --senders N --lines N --rate LINES_PER_S\n"
      "  --stalled N       members per channel that stop reading once joined (not measured)\n"
      "  --concurrency N   registrations in flight (default 500)\n"
      "  --oper NAME:PASSWORD   senders log in as operators before sending\n"
      "  --pid PID         server process whose memory and CPU time are read\n"
      "  --batch N         lines per write when sending back to back (default 10)\n"
      "  --sources N       connect from 127.0.0.1 .. 127.0.0.N in turn (default 1)\n"
      "  --idle S (3) --timeout S (120) --drain S (5) --threads N --filler BYTES (24)\n"
      "  --contexts shared|per-thread   one io_context for all threads (default) or one each\n"
      "  --tag TEXT        nick prefix tag   --label TEXT  echoed in the result\n";
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  std::map<std::string, std::string> given;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) usage("unexpected argument " + arg);
    arg = arg.substr(2);
    std::string value;
    if (auto eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (arg == "tls") {
      value = "1";
    } else if (arg == "help") {
      usage("");
    } else {
      if (i + 1 >= argc) usage("missing value for --" + arg);
      value = argv[++i];
    }
    given[arg] = value;
  }
  if (!given.count("scenario")) usage("no --scenario");
  o.scenario = given["scenario"];
  // Presets; explicit options override them.
  if (o.scenario == "register") {
    o.clients = 10000;
  } else if (o.scenario == "tls") {
    o.clients = 1000;
    o.tls = true;
  } else if (o.scenario == "channel" || o.scenario == "channel-paced" || o.scenario == "channel-paced-stalled") {
    o.groups = 1, o.members = 500, o.senders = 50, o.lines = 40;
    if (o.scenario.ends_with("-stalled")) o.stalled = 1;
  } else if (o.scenario == "channels") {
    o.groups = 200, o.members = 25, o.senders = 25, o.lines = 20;
  } else if (o.scenario == "pairs" || o.scenario == "pairs-paced") {
    o.groups = 1000, o.members = 2, o.senders = 2, o.lines = 40, o.privateTarget = true;
  } else {
    usage("unknown scenario " + o.scenario);
  }
  if (o.scenario.find("-paced") != std::string::npos) o.rate = 2;
  try {
    for (auto& [key, value] : given) {
      if (key == "scenario") continue;
      else if (key == "host") o.host = value;
      else if (key == "port") o.port = std::stoi(value);
      else if (key == "tls") o.tls = value != "0";
      else if (key == "clients") o.clients = std::stoul(value);
      else if (key == "groups") o.groups = std::stoul(value);
      else if (key == "members") o.members = std::stoul(value);
      else if (key == "senders") o.senders = std::stoul(value);
      else if (key == "stalled") o.stalled = std::stoul(value);
      else if (key == "lines") o.lines = static_cast<uint32_t>(std::stoul(value));
      else if (key == "rate") o.rate = std::stod(value);
      else if (key == "concurrency") o.concurrency = std::max<size_t>(1, std::stoul(value));
      else if (key == "oper") o.oper = value;
      else if (key == "pid") o.pid = static_cast<pid_t>(std::stol(value));
      else if (key == "idle") o.idle = std::stod(value);
      else if (key == "timeout") o.timeout = std::stod(value);
      else if (key == "drain") o.drain = std::stod(value);
      else if (key == "threads") o.threads = std::stoi(value);
      else if (key == "contexts") o.contexts = value == "shared" ? 1 : value == "per-thread" ? 2 : -1;
      else if (key == "filler") o.filler = std::stoul(value);
      else if (key == "sources") o.sources = static_cast<uint32_t>(std::clamp<unsigned long>(std::stoul(value), 1, 254));
      else if (key == "batch") o.batch = std::max<uint32_t>(1, static_cast<uint32_t>(std::stoul(value)));
      else if (key == "tag") o.tag = value;
      else if (key == "label") o.label = value;
      else usage("unknown option --" + key);
    }
  } catch (const std::exception&) {
    usage("bad option value");
  }
  if (o.groups > 0) {
    o.senders = std::min(o.senders, o.members);
    if (o.privateTarget && o.members != 2) usage("private messages need --members 2");
    if (o.privateTarget && o.stalled > 0) usage("--stalled needs channels");
    if (o.members == 0 || o.lines == 0) usage("--members and --lines must be positive");
  }
  if (o.contexts < 0) usage("--contexts is shared or per-thread");
  if (o.timeout <= 0 || o.timeout > 3600) usage("--timeout must be within (0, 3600]");
  return o;
}

bool isLoopback(const asio::ip::address& a) {
  if (a.is_v4()) return (a.to_v4().to_uint() >> 24) == 127;
  return a.is_loopback();
}

// Picks two letters from the process id and the clock, 676 combinations, so that runs close
// together seldom share nicks or channel names.
std::string randomTag() {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz";
  unsigned seed = static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(Clock::now().time_since_epoch().count());
  std::string tag;
  for (int i = 0; i < 2; ++i) {
    seed = seed * 1103515245u + 12345u;
    // The higher bits are used because the low bits of such a linear generator repeat after few
    // steps.
    tag += letters[(seed >> 16) % 26];
  }
  return tag;
}

// Fixed-point text for the report; streaming a double directly would give six significant digits
// and sometimes an exponent.
std::string fmtDouble(double v, int digits = 3) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

// Polls done() every 2 ms until it holds or limit passes.
bool waitUntil(const std::function<bool()>& done, Clock::time_point limit) {
  // The condition is tested before the clock, so one that already holds succeeds even when the
  // limit has passed.
  while (!done()) {
    if (Clock::now() >= limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Collects fields as text in the order they are added and prints them as one line at the end,
// which keeps progress messages from splitting the result.
class Report {
 public:
  template <typename T>
  void Add(const std::string& key, const T& value) {
    std::ostringstream s;
    s << value;
    fields_.emplace_back(key, s.str());
  }
  void Print(const std::string& notes) const {
    std::string line = "result";
    for (auto& [k, v] : fields_) line += " " + k + "=" + v;
    // The notes come last because their text can contain spaces, which would blur the bounds of
    // any field after them.
    line += " notes=" + (notes.empty() ? std::string("-") : notes);
    std::cout << line << std::endl;
  }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

int runBench(const Options& o) {
  std::signal(SIGPIPE, SIG_IGN);
  const uint64_t fileLimit = RaiseFileLimit();
  asio::error_code ec;
  auto address = asio::ip::make_address(o.host, ec);
  if (ec || !isLoopback(address)) usage("--host must be a loopback address");

  // The measured clients come first; the stalled members of each group after
  // them: they join, then read nothing more, and are left out of the figures.
  const size_t total = o.groups > 0 ? o.groups * o.members : o.clients;
  const size_t stalledTotal = o.groups * o.stalled;
  const size_t everyone = total + stalledTotal;
  if (everyone + 64 > fileLimit)
    std::cerr << "solvane-bench: warning: " << everyone << " clients but the open-file limit is "
              << fileLimit << "\n";
  int threads = o.threads;
  if (threads <= 0)
    threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 3, 1u, 4u));

  Run run(threads, o.contexts);
  run.endpoint = {address, static_cast<asio::ip::port_type>(o.port)};
  if (o.tls) {
    run.tls.emplace(asio::ssl::context::tls_client);
    run.tls->set_verify_mode(asio::ssl::verify_none);
  }
  if (!o.oper.empty()) {
    auto colon = o.oper.find(':');
    if (colon == std::string::npos) usage("--oper wants NAME:PASSWORD");
    run.operName = o.oper.substr(0, colon);
    run.operPassword = o.oper.substr(colon + 1);
  }
  run.batch = o.batch;
  run.sources = o.sources;
  run.filler = std::string(o.filler, 'x');
  for (size_t i = 0; i < run.filler.size(); i += 6) run.filler[i] = ' ';
  if (!run.filler.empty()) run.filler[0] = 'z';
  const std::string tag = o.tag.empty() ? randomTag() : o.tag;

  run.clients.reserve(everyone);
  for (size_t i = 0; i < everyone; ++i)
    run.clients.push_back(std::make_unique<Client>(run, i, "b" + tag + std::to_string(i), i >= total));

  // Who expects what: the first `senders` members of a group send; every
  // member expects the lines of every sender of its group but itself.
  uint64_t expected = 0;
  if (o.groups > 0) {
    for (size_t i = 0; i < total; ++i) {
      const size_t member = i % o.members;
      const uint64_t from = o.senders - (member < o.senders ? 1 : 0);
      run.clients[i]->ExpectDeliveries(static_cast<uint32_t>(o.senders), o.lines);
      expected += from * o.lines;
    }
  }

  Report report;
  report.Add("scenario", o.scenario);
  if (!o.label.empty()) report.Add("server", o.label);
  report.Add("clients", total);
  if (stalledTotal > 0) report.Add("stalled", stalledTotal);
  report.Add("concurrency", o.concurrency);
  report.Add("threads", threads);
  report.Add("contexts", o.contexts > 1 ? "per-thread" : "shared");
  report.Add("batch", o.batch);
  report.Add("sources", o.sources);

  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(o.timeout));
  auto capped = [&](double seconds) {
    return std::min(deadline, Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(seconds)));
  };
  auto sample = [&] { return o.pid > 0 ? SampleProcess(o.pid) : std::nullopt; };

  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> pool;
  for (auto& loop : run.loops) work.push_back(asio::make_work_guard(*loop));
  for (int t = 0; t < run.threads; ++t)
    pool.emplace_back([&io = *run.loops[static_cast<size_t>(t) % run.loops.size()]] { io.run(); });

  // Closes every connection, lets the sessions end, stops the io threads.
  auto stopClients = [&] {
    if (pool.empty()) return;
    run.stopping = true;
    for (auto& c : run.clients) c->Close();
    waitUntil([&] { return run.sessionsEnded >= std::min(run.nextToStart.load(), everyone); },
              capped(10));
    work.clear();
    for (auto& loop : run.loops) loop->stop();
    for (auto& t : pool) t.join();
    pool.clear();
  };

  std::string status = "ok";
  const auto before = sample();
  if (o.pid > 0 && !before) {
    status = "failed";
    run.Note("server", "process " + std::to_string(o.pid) + " not found");
  }
  if (before) report.Add("rss_before_kib", before->rssKiB);

  // Connect and register.
  const double genCpu0 = OwnCpuSeconds();
  const int64_t regStart = run.Now();
  std::cerr << "solvane-bench: " << o.scenario << ": registering " << everyone << " clients\n";
  for (size_t k = 0; k < std::min(o.concurrency, everyone); ++k) run.StartNext();
  waitUntil([&] { return run.registered + run.registrationFailed >= everyone; }, deadline);
  // Every registered client has its whole welcome burst before the next step.
  waitUntil([&] { return run.welcomed >= run.registered; }, capped(10));
  std::vector<uint32_t> regUs;
  int64_t regEnd = regStart;
  for (auto& c : run.clients) {
    const int64_t t = c->registeredNs.load();
    if (t < 0) continue;
    regEnd = std::max(regEnd, t);
    regUs.push_back(static_cast<uint32_t>((t - c->connectStartNs.load()) / 1000));
  }
  const auto regLatency = Summarise(regUs);
  const uint64_t registered = run.registered.load();
  report.Add("registered", registered);
  report.Add("reg_failed", everyone - registered);
  report.Add("reg_s", fmtDouble((regEnd - regStart) / 1e9));
  report.Add("reg_p50_ms", fmtDouble(regLatency.p50 / 1e3, 1));
  report.Add("reg_p99_ms", fmtDouble(regLatency.p99 / 1e3, 1));
  if (registered < everyone) status = registered == 0 ? "failed" : "partial";

  if (o.groups == 0) {
    const auto afterReg = sample();
    if (before && afterReg) {
      const double cpu = afterReg->cpuSeconds - before->cpuSeconds;
      report.Add("cpu_s", fmtDouble(cpu, 2));
      if (registered > 0) report.Add("cpu_us_per_client", fmtDouble(cpu * 1e6 / registered, 1));
    }
    report.Add("gen_cpu_s", fmtDouble(OwnCpuSeconds() - genCpu0, 2));
    // Idle, then read the memory the clients hold.
    const auto idleEnd = capped(o.idle);
    waitUntil([&] { return false; }, idleEnd);
    const auto after = sample();
    if (before && after) {
      report.Add("rss_after_kib", after->rssKiB);
      report.Add("hwm_kib", after->hwmKiB);
      if (registered > 0)
        report.Add("rss_per_client_kib",
                   fmtDouble(static_cast<double>(after->rssKiB - before->rssKiB) / registered, 2));
    }
  } else if (status != "failed") {
    const size_t sendersTotal = o.groups * o.senders;
    auto isSender = [&](size_t i) { return i % o.members < o.senders; };
    if (!run.operName.empty()) {
      for (size_t i = 0; i < total; ++i)
        if (isSender(i)) run.clients[i]->Oper();
      waitUntil([&] { return run.operOk + run.operFailed >= sendersTotal; }, capped(20));
      report.Add("oper_ok", run.operOk.load());
    }
    auto channelOf = [&](size_t i) {
      const size_t group = i < total ? i / o.members : (i - total) / o.stalled;
      return "#b" + tag + "c" + std::to_string(group);
    };
    if (!o.privateTarget) {
      std::cerr << "solvane-bench: joining " << o.groups << " channels\n";
      for (size_t i = 0; i < everyone; ++i) run.clients[i]->Join(channelOf(i));
      waitUntil([&] { return run.joined + run.joinFailed >= registered; }, capped(60));
      // Each member sees its own JOIN and every later one: m(m+1)/2 a channel.
      const uint64_t m = o.members + o.stalled;
      const uint64_t joinLines = o.groups * m * (m + 1) / 2;
      if (run.joined == everyone) waitUntil([&] { return run.joinLines >= joinLines; }, capped(20));
      report.Add("joined", run.joined.load());
      if (run.joined < registered) status = run.Unsupported("JOIN") ? "unsupported" : "partial";
      for (size_t i = total; i < everyone; ++i) run.clients[i]->StopReading();
    }
    if (status == "ok" || status == "partial") {
      std::cerr << "solvane-bench: sending\n";
      const auto sendBefore = sample();
      const double genCpu1 = OwnCpuSeconds();
      const int64_t interval = o.rate > 0 ? static_cast<int64_t>(1e9 / o.rate) : 0;
      uint64_t spread = 0x9e3779b97f4a7c15ull;
      const int64_t sendStart = run.Now();
      for (size_t i = 0; i < total; ++i) {
        if (!isSender(i)) continue;
        const size_t member = i % o.members;
        std::string target = o.privateTarget ? run.clients[i + (member == 0 ? 1 : -1)]->Nick()
                                             : channelOf(i);
        spread ^= spread << 13, spread ^= spread >> 7, spread ^= spread << 17;
        const int64_t offset = interval > 0 ? static_cast<int64_t>(spread % interval) : 0;
        run.clients[i]->Send(std::move(target), static_cast<uint32_t>(member), o.lines, interval,
                             offset);
      }
      // Until every line arrived, or the senders are done and nothing more
      // came for `drain` seconds.
      auto uniqueNow = [&] {
        uint64_t n = 0;
        for (size_t i = 0; i < total; ++i) n += run.clients[i]->unique.load(std::memory_order_relaxed);
        return n;
      };
      uint64_t lastCount = 0;
      auto lastProgress = Clock::now();
      waitUntil(
          [&] {
            const uint64_t n = uniqueNow();
            if (n >= expected) return true;
            if (n != lastCount) lastCount = n, lastProgress = Clock::now();
            return run.sendersDone >= sendersTotal &&
                   Clock::now() - lastProgress > std::chrono::duration<double>(o.drain);
          },
          deadline);
      const auto sendAfter = sample();
      report.Add("gen_cpu_s", fmtDouble(OwnCpuSeconds() - genCpu1, 2));
      const double sendCpu = sendBefore && sendAfter ? sendAfter->cpuSeconds - sendBefore->cpuSeconds : 0;
      if (sendBefore && sendAfter) {
        report.Add("cpu_s", fmtDouble(sendCpu, 2));
        report.Add("rss_after_kib", sendAfter->rssKiB);
        report.Add("hwm_kib", sendAfter->hwmKiB);
      }
      // The clients' records are read below, once the io threads are done.
      stopClients();

      uint64_t unique = 0, dups = 0, unexpected = 0;
      int64_t lastDelivery = sendStart;
      std::vector<uint32_t> all, arrived;
      all.reserve(expected);
      arrived.reserve(expected);
      for (size_t i = 0; i < total; ++i) {
        const auto& c = run.clients[i];
        unique += c->Log().Unique();
        dups += c->Log().Duplicates();
        unexpected += c->Log().Unexpected();
        lastDelivery = std::max(lastDelivery, c->lastDeliveryNs.load());
        all.insert(all.end(), c->latenciesUs.begin(), c->latenciesUs.end());
        arrived.insert(arrived.end(), c->arrivalUs.begin(), c->arrivalUs.end());
      }
      const auto lat = Summarise(all);
      const double seconds = (lastDelivery - sendStart) / 1e9;
      report.Add("expected", expected);
      report.Add("delivered", unique);
      report.Add("lost", expected - std::min(expected, unique));
      report.Add("dup", dups);
      report.Add("unexpected", unexpected + run.foreignLines.load());
      report.Add("send_errors", run.sendErrors.load());
      report.Add("send_s", fmtDouble(seconds));
      report.Add("deliveries_per_s", seconds > 0 ? static_cast<uint64_t>(unique / seconds) : 0);
      report.Add("p50_ms", fmtDouble(lat.p50 / 1e3, 2));
      report.Add("p99_ms", fmtDouble(lat.p99 / 1e3, 2));
      report.Add("max_ms", fmtDouble(lat.max / 1e3, 2));
      // The same up to the arrival in the receiver's socket: the server's
      // part (and the kernel's), without the generator's reading.
      if (!arrived.empty()) {
        const auto at = Summarise(arrived);
        report.Add("arrival_samples", at.count);
        report.Add("arrival_p50_ms", fmtDouble(at.p50 / 1e3, 2));
        report.Add("arrival_p99_ms", fmtDouble(at.p99 / 1e3, 2));
      }
      if (sendBefore && sendAfter && unique > 0)
        report.Add("cpu_us_per_delivery", fmtDouble(sendCpu * 1e6 / static_cast<double>(unique), 3));
      if (unique == 0) status = run.Unsupported("PRIVMSG") ? "unsupported" : "failed";
      else if (unique < expected || dups > 0) status = "partial";
    }
  }

  stopClients();
  if (Clock::now() >= deadline && status == "ok") status = "timeout";
  report.Add("status", status);
  report.Print(run.Notes());
  return status == "ok" ? 0 : 1;
}

}  // namespace
}  // namespace solvane::bench

int main(int argc, char** argv) {
  auto options = solvane::bench::parse(argc, argv);
  return solvane::bench::runBench(options);
}
