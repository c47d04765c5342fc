// What users say to each other stays out of the server log unless debug
// logging is on: the received PRIVMSG, NOTICE and TAGMSG lines are logged
// with their command and targets only.
#include <gtest/gtest.h>

#include "log_capture.h"
#include "server.h"
#include "server_fixture.h"

using namespace solvane;
using namespace solvane::testing;

namespace {

struct DebugSwitch {
  explicit DebugSwitch(bool on) : saved(DebugMode) { DebugMode = on; }
  ~DebugSwitch() { DebugMode = saved; }
  bool saved;
};

struct Case {
  std::string line;
  std::string logged;  // the received line as the log shows it outside debug mode
};

const Case cases[] = {
    {"PRIVMSG bob :meet me at noon-secret", "PRIVMSG bob"},
    {"privmsg bob,alice noon-bare", "privmsg bob,alice"},
    {"@+draft/reply=x;+typing=active TAGMSG bob", "TAGMSG bob"},
    {"NOTICE bob :notice-text here", "NOTICE bob"},
    {"NOTICE", "NOTICE"},
    {"AWAY :away-text", "AWAY :away-text"},
};

// The received lines of alice's client in the log, in order, as logged
// with the given prefix ("Client 127.0.0.1: " or the debug form).
std::vector<std::string> sentLines(const LogCapture& log, const std::string& prefix) {
  std::vector<std::string> received;
  for (const auto& m : log.Messages())
    if (m.rfind(prefix, 0) == 0) received.push_back(m.substr(prefix.size()));
  return received;
}

void sendAll(ServerFixture& f) {
  auto bob = f.Registered("bob");
  auto alice = f.Registered("alice");
  ASSERT_TRUE(bob && alice);
  for (const auto& tc : cases) alice->Send(tc.line);
  alice->Send("PING :barrier");
  ASSERT_FALSE(alice->LinesUntil(":Solvane PONG Solvane :barrier").empty());
  // bob saw the text: it was delivered, only the log leaves it out.
  bob->Send("PING :barrier");
  auto seen = bob->LinesUntil(":Solvane PONG Solvane :barrier");
  bool delivered = false;
  for (const auto& l : seen) delivered |= l.find("meet me at noon-secret") != std::string::npos;
  EXPECT_TRUE(delivered);
}

std::vector<std::string> tail(const std::vector<std::string>& v, size_t n) {
  if (v.size() < n) return v;
  return {v.end() - static_cast<long>(n), v.end()};
}

}  // namespace

TEST(MessageLog, TextsStayOutOfTheLogWithoutDebug) {
  DebugSwitch debug(false);
  LogCapture log;
  ServerFixture f;
  sendAll(f);
  std::vector<std::string> want;
  for (const auto& tc : cases) want.push_back(tc.logged);
  want.push_back("PING :barrier");
  // bob's barrier comes last.
  auto received = sentLines(log, "Client 127.0.0.1: ");
  ASSERT_GE(received.size(), want.size() + 1);
  received.pop_back();
  EXPECT_EQ(tail(received, want.size()), want);
  std::string text = log.Text();
  for (const char* said : {"noon-secret", "noon-bare", "notice-text", "draft/reply", "typing"})
    EXPECT_EQ(text.find(said), std::string::npos) << said;
}

TEST(MessageLog, DebugModeLogsWholeLines) {
  DebugSwitch debug(true);
  LogCapture log;
  ServerFixture f;
  sendAll(f);
  std::vector<std::string> want;
  for (const auto& tc : cases) want.push_back(tc.line);
  want.push_back("PING :barrier");
  auto received = sentLines(log, "<<< RECV from 127.0.0.1: ");
  ASSERT_GE(received.size(), want.size() + 1);
  received.pop_back();
  EXPECT_EQ(tail(received, want.size()), want);
}
