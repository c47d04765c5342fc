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

// Seven tokens that make mask i of a channel's list distinct, each one or
// other (both match the start of the subject's text): every mask is a near
// miss to the end, none is refused early for a character the text lacks.
std::string mark(size_t i, std::string_view one, std::string_view other) {
  std::string out;
  for (size_t bit = 0; bit < 7; ++bit) out += (i >> bit) & 1 ? other : one;
  return out;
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
  // The text ends each near miss: "@!" is in no subject's text.
  const MaskSubject as = subject(repeat("a", 30), repeat("a", 10), repeat("a", 63), repeat("a", 198) + "@a!");
  const MaskSubject slashes = subject("n", "u", "h", repeat("a/", 128));
  const MaskSubject mixed = subject("abcdefghijklmnopqrstuvwxyz0123", "ABCDEFGHIJ", "k.l.m.n.o.p.q.r.s.t.u.v.w.x.y.z");
  std::vector<Family> out;
  auto add = [&](const char* name, const char* what, const MaskSubject& s, auto make) {
    Family f{name, what, s, {}};
    for (size_t i = 0; i < kMasksPerChannel; ++i) f.masks.push_back(cut(make(i)));
    out.push_back(std::move(f));
  };
  add("sets", "a piece of large sets, each matching at its last item", as, [](size_t i) {
    return mark(i, "a", "?") + "*" + repeat("[" + repeat("b-z", 7) + "a]", 12) + "@!*";
  });
  add("big-set", "one set of many ranges, matching at its last", as, [](size_t i) {
    return mark(i, "a", "?") + "*[" + repeat("b-z", 94) + "a]@!*";
  });
  add("questions", "a run of ?, then stars", as,
      [](size_t i) { return mark(i, "a", "?") + "*" + repeat("?", 90) + "@!" + repeat("*", 150); });
  add("stars", "many star pieces", as, [](size_t i) { return mark(i, "a", "?") + repeat("*a?a?a", 19) + "*@!"; });
  add("long", "~r: star-free pieces over 64 characters", as, [](size_t i) {
    return "~r:" + mark(i, "a", "?") + "*" + repeat("a", 60) + "[ab]" + repeat("?", 40) + "*" + repeat("a", 80) +
           "[ab]*@!";
  });
  add("slash-realname", "~r: star pieces that may take \"/\", against a real name full of \"/\"", slashes,
      [](size_t i) { return "~r:" + mark(i, "[a/]", "[/a]") + repeat("*[a/]?", 44) + "*//"; });
  add("distinct-sets", "a set for each letter, against many distinct characters", mixed, [](size_t i) {
    std::string ladder;
    for (char c = 'a'; c <= 'z'; ++c) ladder += std::string("[") + c + "-z]";
    return mark(i, "?", "[a-z]") + "*" + ladder + "*@!";
  });
  add("negated-sets", "sets taking all but one character, against many distinct characters", mixed,
      [](size_t i) { return mark(i, "?", "[^/]") + "*" + repeat("[^/]", 60) + "*@!"; });
  add("typical", "ordinary host and nick bans that do not match", subject("alice", "al", "host-192-0-2-7.example.net"),
      [](size_t i) { return i % 2 ? "*!*@192.0.2." + std::to_string(i) : "bob" + std::to_string(i) + "!*@*"; });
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
