// What one JOIN name costs when its channel holds a full list of distinct
// crafted bans: each family of masks below, 100 distinct masks a channel,
// is matched against a subject the way Channel::Admit matches a ban list
// (a mask listed once in the line's channels, so none is matched from the
// cache), and the time per channel is printed.
//
//   solvane-mask-match [channels] [family]
//
// Wall-clock figures move with the load of the machine; for an A/B decision
// run it under valgrind --tool=callgrind with a family name and compare the
// instruction counts of two builds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "channel.h"

using namespace solvane;

namespace {

constexpr size_t kMasksPerChannel = 100;

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Two characters that make each mask of a channel's list distinct.
std::string tag(size_t i) {
  const char* digits = "0123456789";
  return {digits[i / 10 % 10], digits[i % 10]};
}

std::string cut(std::string mask) {
  if (mask.size() > kMaxMaskLength) mask.resize(kMaxMaskLength);
  return mask;
}

struct Family {
  const char* name;
  const char* what;
  MaskSubject subject;
  std::vector<std::string> masks;
};

MaskSubject subject(std::string nick, std::string user, std::string host, std::string realname = "x") {
  MaskSubject s;
  s.nick = std::move(nick);
  s.user = std::move(user);
  s.host = std::move(host);
  s.realname = std::move(realname);
  return s;
}

std::vector<Family> families() {
  const MaskSubject as = subject(repeat("a", 30), repeat("a", 10), repeat("a", 63));
  std::vector<Family> out;
  auto add = [&](const char* name, const char* what, const MaskSubject& s, auto make) {
    Family f{name, what, s, {}};
    for (size_t i = 0; i < kMasksPerChannel; ++i) f.masks.push_back(cut(make(i)));
    out.push_back(std::move(f));
  };
  add("sets", "one near-miss piece of large sets, each set matching at its last item", as, [](size_t i) {
    std::string set = "[" + repeat("b-z", 7) + "a]";
    return "*" + repeat(set, 12) + "!" + tag(i) + "*";
  });
  add("big-set", "one set of many ranges, matching at its last, and a miss", as, [](size_t i) {
    return "*[" + repeat("b-z", 94) + "a]@" + tag(i) + "*";
  });
  add("questions", "a run of ? and a miss, then stars", as, [](size_t i) {
    return "*" + repeat("?", 90) + "b" + tag(i) + repeat("*", 150);
  });
  add("stars", "many star pieces, each a near miss", as, [](size_t i) {
    return repeat("*a?a?a", 40) + "*b" + tag(i);
  });
  add("long", "long star-free pieces of literals and sets", as, [](size_t i) {
    return "*" + repeat("a", 60) + "[ab]" + repeat("?", 40) + "*" + repeat("a", 80) + "[bc]" + tag(i) + "*";
  });
  const MaskSubject slashes = subject("n", "u", "h", repeat("a/", 128));
  add("slash-realname", "~r: star pieces that may take \"/\", against a real name full of \"/\"", slashes,
      [](size_t i) { return "~r:" + repeat("*[a/]?", 48) + "*b" + tag(i); });
  const MaskSubject mixed = subject("abcdefghijklmnopqrstuvwxyz0123", "ABCDEFGHIJ", "k.l.m.n.o.p.q.r.s.t.u.v.w.x.y.z");
  add("distinct-sets", "a set per position against a text of many distinct characters", mixed, [](size_t i) {
    std::string m = "*";
    for (char c = 'a'; c <= 'z'; ++c) m += std::string("[") + c + "-z]";
    return m + "*" + tag(i);
  });
  add("negated-sets", "sets taking all but one character, against many distinct characters", mixed,
      [](size_t i) { return "*" + repeat("[^/]", 70) + tag(i); });
  add("typical", "ordinary host and nick bans that do not match", subject("alice", "al", "host-192-0-2-7.example.net"),
      [](size_t i) { return i % 2 ? "*!*@192.0.2." + tag(i) : "bob" + tag(i) + "!*@*"; });
  return out;
}

double usPerChannel(const Family& f, size_t channels, size_t& hits) {
  auto start = std::chrono::steady_clock::now();
  for (size_t c = 0; c < channels; ++c)
    for (const auto& m : f.masks) hits += matchesBanMask(m, f.subject);
  std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  return took.count() / static_cast<double>(channels);
}

}  // namespace

int main(int argc, char** argv) {
  size_t channels = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  std::string only = argc > 2 ? argv[2] : "";
  std::printf("%-15s %10s %6s  %s\n", "family", "us/channel", "hits", "masks (100 distinct a channel)");
  for (const auto& f : families()) {
    if (!only.empty() && only != f.name) continue;
    size_t hits = 0;
    double us = usPerChannel(f, channels, hits);
    std::printf("%-15s %10.1f %6zu  %s\n", f.name, us, hits / channels, f.what);
  }
  return 0;
}
