#pragma once
// Shorthands for the channel integration tests.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "server_fixture.h"

namespace solvane::testing {

// The source the server gives a registered test client: nick!user@127.0.0.1.
std::string Mask(const std::string& nick);
// Registers nick and joins channel, reading through its 366 line; nullptr
// when either step did not finish.
std::unique_ptr<TestClient> JoinedClient(ServerFixture& f, const std::string& nick, const std::string& channel);
// Reads the join burst of one more channel through its 366 line.
bool JoinMore(TestClient& c, const std::string& nick, const std::string& channel);
// The entries of a 353 line (the text after " :"), as a set.
std::set<std::string> NamesEntries(const std::string& line);
// Reads n lines; missing lines come back as "<none>".
std::vector<std::string> ReadLines(TestClient& c, size_t n);
// Reads until a line starts with the given text (that line included).
std::vector<std::string> ReadThrough(TestClient& c, const std::string& lastPrefix);
// Server-side: makes the registered client an IRC operator with these
// notice letters.
std::shared_ptr<Client> MakeOper(ServerFixture& f, const std::string& nick, const std::string& snomasks = "");
// A registered IRC operator holding notice letter c. A session's cleanup
// ends with the "Client disconnect" notice, so once the watcher has read it
// for a nick (AwaitCleanup), everything that cleanup sent is queued.
std::unique_ptr<TestClient> CleanupWatcher(ServerFixture& f, const std::string& nick = "cleanups");
bool AwaitCleanup(TestClient& watcher, const std::string& nick);

}  // namespace solvane::testing
