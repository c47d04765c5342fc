/*
 * Drives test clients through joins and reads the server's replies line by line, and goes straight
 * to the server's registry to make a client an operator. The joins rest on ReadThrough, whose last
 * line shows whether the awaited reply came or the reading ended early.
 */
#include "channel_helpers.h"

#include "client.h"

namespace solvane::testing {

std::string Mask(const std::string& nick) { return nick + "!user@127.0.0.1"; }

bool JoinMore(TestClient& c, const std::string& nick, const std::string& channel) {
  c.Send("JOIN " + channel);
  auto lines = ReadThrough(c, ":Solvane 366 " + nick + " ");
  // ReadThrough also returns when no further line comes, so the last line has to be checked before
  // the join counts as done.
  return !lines.empty() && lines.back().rfind(":Solvane 366 ", 0) == 0;
}

std::unique_ptr<TestClient> JoinedClient(ServerFixture& f, const std::string& nick, const std::string& channel) {
  auto c = f.Registered(nick);
  if (!c || !JoinMore(*c, nick, channel)) return nullptr;
  return c;
}

// Takes what follows the first " :" and splits it at spaces, keeping any rank sign: "... :@ann
// bob" gives "@ann" and "bob". Doubled or trailing spaces add no entry, and a line without " :"
// gives an empty set.
std::set<std::string> NamesEntries(const std::string& line) {
  std::set<std::string> out;
  size_t start = line.find(" :", 1);
  if (start == std::string::npos) return out;
  std::string rest = line.substr(start + 2);
  size_t i = 0;
  while (i < rest.size()) {
    size_t sp = rest.find(' ', i);
    if (sp == std::string::npos) sp = rest.size();
    if (sp > i) out.insert(rest.substr(i, sp - i));
    i = sp + 1;
  }
  return out;
}

std::vector<std::string> ReadLines(TestClient& c, size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back(c.ReadLine().value_or("<none>"));
  return out;
}

std::vector<std::string> ReadThrough(TestClient& c, const std::string& lastPrefix) {
  std::vector<std::string> out;
  while (auto line = c.ReadLine()) {
    out.push_back(*line);
    if (line->rfind(lastPrefix, 0) == 0) break;
  }
  return out;
}

std::shared_ptr<Client> MakeOper(ServerFixture& f, const std::string& nick, const std::string& snomasks) {
  auto c = f.registry().GetClient(nick);
  if (!c) return nullptr;
  c->SetOper(true);
  for (char letter : snomasks) c->SetSnomask(letter, true);
  return c;
}

std::unique_ptr<TestClient> CleanupWatcher(ServerFixture& f, const std::string& nick) {
  auto c = f.Registered(nick);
  if (!c || !MakeOper(f, nick, "c")) return nullptr;
  return c;
}

bool AwaitCleanup(TestClient& watcher, const std::string& nick) {
  // Nicks may hold regex characters, so each gets a backslash: "[x]" becomes "\[x\]" and matches
  // only itself.
  std::string literal = std::regex_replace(nick, std::regex(R"([\[\]\\^$.|?*+(){}])"), R"(\$&)");
  return !watcher.Expect(":\\S+ NOTICE \\S+ :\\*\\*\\* Client disconnect: " + literal + " \\(.*\\)").empty();
}

}  // namespace solvane::testing
