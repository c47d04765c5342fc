// KILL, SNOMASK, GLOBALNOTICE, WALLOPS, OPERWALL, REHASH, TRACE and STATS.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "channel.h"
#include "client.h"
#include "oper_fixture.h"
#include "server_fixture.h"
#include "temp_dir.h"

using namespace solvane;
using namespace solvane::testing;

namespace {

// Takes its vector by value, so it sorts a copy and can return it straight into a comparison. Both
// the received and the expected lines go through it, which makes that check independent of arrival
// order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

// bob is registered but no operator, so every line he sends must end in 481, with or without
// enough words. The same short commands from boss then give 461, which shows that the missing word
// is noticed only once the operator check has passed.
TEST(OperCommands, OperatorCheckComesFirstThenTheWordCount) {
  OperCrew crew;
  ASSERT_TRUE(crew.ok);
  for (const char* line : {"KILL bob", "KILL", "SNOMASK", "SNOMASK +n", "GLOBALNOTICE hi", "GLOBALNOTICE",
                           "WALLOPS hi", "OPERWALL hi", "REHASH", "TRACE", "STATS u", "DIE"}) {
    crew.bob->Send(line);
    EXPECT_EQ(crew.bob->ReadLine().value_or(""), ":Solvane 481 bob :Permission Denied- You're not an IRC operator")
        << line;
  }
  // SNOMASK, REHASH and STATS are left out here because they are valid without a parameter, as the
  // tests below use them.
  for (const char* command : {"KILL", "GLOBALNOTICE", "WALLOPS", "OPERWALL"}) {
    crew.boss->Send(command);
    EXPECT_EQ(crew.boss->ReadLine().value_or(""), std::string(":Solvane 461 boss ") + command + " :Not enough parameters");
  }
  // The silence matters as much as the replies: bob's refused GLOBALNOTICE, WALLOPS and OPERWALL
  // must not have reached anybody.
  EXPECT_TRUE(crew.boss->Quiet());
  EXPECT_TRUE(crew.bob->Quiet());
  EXPECT_TRUE(crew.op2->Quiet());
}

TEST(Kill, RefusesMissingTargetsAndOperatorsIncludingOneself) {
  OperCrew crew;
  ASSERT_TRUE(crew.ok);
  crew.boss->Send("KILL ghost :why");
  EXPECT_EQ(crew.boss->ReadLine().value_or(""), ":Solvane 401 boss ghost :No such nick/channel");
  // One's own nick takes the same path as any other operator's, so boss gets 483 and stays
  // connected.
  crew.boss->Send("KILL boss");
  EXPECT_EQ(crew.boss->ReadLine().value_or(""), ":Solvane 483 boss :You can't kill other operators");
  // The upper-case nick still finds op2, since a failed lookup would answer 401 instead of 483.
  crew.boss->Send("KILL OP2 :bye");
  EXPECT_EQ(crew.boss->ReadLine().value_or(""), ":Solvane 483 boss :You can't kill other operators");
  EXPECT_TRUE(crew.boss->Quiet());
  EXPECT_TRUE(crew.op2->Quiet());
  EXPECT_TRUE(crew.get("boss")->IsConnected());
  EXPECT_TRUE(crew.get("op2")->IsConnected());
}

TEST(Kill, EndsTheTargetThroughCleanupAndTellsOperatorsAndChannels) {
  OperCrew crew;
  ASSERT_TRUE(crew.ok);
  auto victim = crew.user("victim");
  ASSERT_TRUE(victim);
  // The channel is filled through the registry instead of by JOIN, so neither client has join
  // replies to read before the lines under test. boss and op2 stay outside and must therefore see
  // no QUIT.
  auto room = crew.f.registry().GetOrCreateChannel("#room");
  room->AddClient(crew.get("victim"), "o");
  room->AddClient(crew.get("bob"), "o");

  // The target is spelled differently from its registered nick, and the reason holds three spaces
  // in a row. Later lines must show the stored nick "victim" and the reason with its spacing
  // intact.
  crew.boss->Send("KILL Victim :bad   behaviour");
  EXPECT_EQ(victim->ReadLine().value_or(""), "ERROR :Killed (boss (bad   behaviour))");
  EXPECT_TRUE(victim->WaitClosed());
  // Nothing may come between the ERROR line and the close, so the victim sees neither its own QUIT
  // nor any notice.
  EXPECT_TRUE(victim->Skipped().empty());
  EXPECT_EQ(crew.bob->ReadLine().value_or(""), ":victim!user@127.0.0.1 QUIT :Killed (boss (bad   behaviour))");
  // The WALLOPS (from the handler) and the disconnect notice (from the
  // target's cleanup) come from different tasks, in either order.
  EXPECT_EQ(sorted(ReadLines(*crew.op2, 2)),
            sorted({":Solvane WALLOPS :boss killed victim (bad   behaviour)",
                    ":Solvane NOTICE op2 :*** Client disconnect: victim (user@127.0.0.1)"}));
  // boss gets the disconnect notice only; the WALLOPS about the kill goes to op2 and not to the
  // operator who issued it.
  EXPECT_EQ(crew.boss->ReadLine().value_or(""), ":Solvane NOTICE boss :*** Client disconnect: victim (user@127.0.0.1)");
  EXPECT_TRUE(crew.boss->Quiet());
  EXPECT_TRUE(crew.bob->Quiet());
  EXPECT_TRUE(crew.op2->Quiet());
  EXPECT_FALSE(crew.f.registry().IsNickInUse("victim"));
  // Three connections remain: boss, op2 and bob. In the room only bob is left.
  EXPECT_TRUE(crew.f.WaitForClients(3));
  EXPECT_EQ(room->GetClientCount(), 1u);
}

// The four rows separate an absent reason, which gets the default text, from an empty one, which
// stays empty. Only the first colon is syntax, so "::twice" keeps one, and without a colon the
// remaining words are joined into one reason.
TEST(Kill, ReasonForms) {
  OperCrew crew;
  ASSERT_TRUE(crew.ok);
  struct Case {
    const char* nick;
    const char* line;
    const char* reason;
  } cases[] = {
      {"v1", "KILL v1", "Killed by operator"},
      {"v2", "KILL v2 :", ""},
      {"v3", "KILL v3 ::twice", ":twice"},
      {"v4", "KILL v4 no colon here", "no colon here"},
  };
  for (const auto& tc : cases) {
    auto v = crew.user(tc.nick);
    ASSERT_TRUE(v);
    crew.boss->Send(tc.line);
    EXPECT_EQ(v->ReadLine().value_or(""), std::string("ERROR :Killed (boss (") + tc.reason + "))") << tc.line;
    EXPECT_TRUE(v->WaitClosed());
    // Expect takes a regular expression, so the literal parentheses around the reason are escaped,
    // and so would be any inside it: "(" becomes "\(". It also passes over the disconnect notice,
    // which may arrive before the WALLOPS.
    EXPECT_NE(crew.op2->Expect(std::string(":Solvane WALLOPS :boss killed ") + tc.nick + " \\(" +
                               std::regex_replace(tc.reason, std::regex(R"([()])"), R"(\$&)") + "\\)"),
              "")
        << tc.line;
    // Leftover notices about this victim must be gone before the next round, or they would mix
    // with those for the next nick.
    Drain(*crew.boss);
    Drain(*crew.op2);
  }
}

TEST(Kill, DuringAFanOutToTheTarget) {
  OperCrew crew;
  ASSERT_TRUE(crew.ok);
  auto victim = crew.user("victim");
  auto watcher = crew.user("watcher");
  ASSERT_TRUE(victim && watcher);
  // WALLOPS reaches ordinary users only with mode w, so both clients need it before the burst
  // starts.
  crew.get("victim")->SetMode('w', true);
  crew.get("watcher")->SetMode('w', true);
  constexpr int kLines = 300;
  std::string burst;
  for (int i = 0; i < kLines; ++i) burst += "WALLOPS :line " + std::to_string(i) + "\r\n";
  // The burst and the KILL travel on different connections, so the kill can land before, within or
  // after the 300 lines. The checks on the victim accept any number of burst lines, including
  // none.
  crew.op2->SendRaw(burst);
  crew.boss->Send("KILL victim :mid-stream");
  // The target sees some of the burst, then its ERROR line, then nothing.
  auto error = victim->Expect("ERROR :Killed \\(boss \\(mid-stream\\)\\)", std::chrono::milliseconds(5000));
  EXPECT_NE(error, "");
  EXPECT_TRUE(victim->WaitClosed());
  // rfind with position 0 is a prefix test: a skipped line must begin with this text, whatever its
  // number.
  for (const auto& line : victim->Skipped()) EXPECT_EQ(line.rfind(":op2!user@127.0.0.1 WALLOPS :line ", 0), 0u) << line;
  // Everybody else gets the whole burst in order.
  for (int i = 0; i < kLines; ++i)
    ASSERT_EQ(watcher->ReadLine().value_or(""), ":op2!user@127.0.0.1 WALLOPS :line " + std::to_string(i));
  // The four left are boss, op2, bob and watcher. The strict comparison above also means that the
  // WALLOPS about the kill must not reach watcher, who holds w but is no operator.
  EXPECT_TRUE(crew.f.WaitForClients(4));
  EXPECT_FALSE(crew.f.registry().IsNickInUse("victim"));
}

TEST(Kill, DuringAChannelFanOut) {
  OperCrew crew;
  ASSERT_TRUE(crew.ok);
  constexpr int kMembers = 12, kLines = 200;
  std::vector<std::unique_ptr<TestClient>> members;
  for (int i = 0; i < kMembers; ++i) {
    auto m = JoinedClient(crew.f, "m" + std::to_string(i), "#big");
    ASSERT_TRUE(m);
    members.push_back(std::move(m));
  }
  ASSERT_TRUE(JoinMore(*crew.op2, "op2", "#big"));
  // Joins and connections leave lines queued on earlier clients. They are discarded here because
  // the loop below accepts nothing but burst lines and the QUIT.
  Drain(*crew.boss);
  for (auto& m : members) Drain(*m);
  std::string burst;
  for (int i = 0; i < kLines; ++i) burst += "PRIVMSG #big :line " + std::to_string(i) + "\r\n";
  crew.op2->SendRaw(burst);  // operators are not flood-limited
  crew.boss->Send("KILL m0 :mid-stream");
  auto& victim = *members[0];
  EXPECT_NE(victim.Expect("ERROR :Killed \\(boss \\(mid-stream\\)\\)", std::chrono::milliseconds(5000)), "");
  EXPECT_TRUE(victim.WaitClosed());
  // Every other member gets the whole burst in order, and the QUIT once,
  // somewhere among it.
  for (int i = 1; i < kMembers; ++i) {
    // next is the burst line expected now and quits counts the QUITs seen. A QUIT leaves next
    // unchanged, so a lost, repeated or reordered message fails at once, wherever the QUIT falls.
    int quits = 0, next = 0;
    while (next < kLines) {
      auto line = members[i]->ReadLine();
      ASSERT_TRUE(line) << "member " << i << " stopped at line " << next;
      if (*line == ":m0!user@127.0.0.1 QUIT :Killed (boss (mid-stream))") {
        ++quits;
        continue;
      }
      ASSERT_EQ(*line, ":op2!user@127.0.0.1 PRIVMSG #big :line " + std::to_string(next));
      ++next;
    }
    if (quits == 0)
      EXPECT_EQ(members[i]->ReadLine().value_or(""), ":m0!user@127.0.0.1 QUIT :Killed (boss (mid-stream))");
    else
      EXPECT_EQ(quits, 1);
  }
  EXPECT_EQ(crew.f.registry().GetChannel("#big")->GetClientCount(), static_cast<size_t>(kMembers));  // op2 and 11 left
}

TEST(Snomask, LettersAndReplies) {
  OperCrew crew;
  ASSERT_TRUE(crew.ok);
  // The rows build on each other, starting from the +cos that OPER gives, so their order matters.
  // For example, "-cos+dfk" turns cnosx into nx and then into dfknx. Unknown letters are ignored,
  // and a change with no known letter gets no reply, while "+zy-dq" still answers because d is
  // known.
  struct Case {
    const char* line;
    const char* reply;  // null: nothing is sent
  } cases[] = {
      {"SNOMASK", ":Solvane 008 boss +cos :Server notice mask"},
      {"SNOMASK +n", ":Solvane 008 boss +cnos :Server notice mask"},
      {"SNOMASK x", ":Solvane 008 boss +cnosx :Server notice mask"},  // no sign adds
      {"SNOMASK +z", nullptr},
      {"SNOMASK +?-", nullptr},
      {"SNOMASK +n", ":Solvane 008 boss +cnosx :Server notice mask"},  // unchanged, still answered
      {"SNOMASK -cos+dfk", ":Solvane 008 boss +dfknx :Server notice mask"},
      {"SNOMASK +zy-dq", ":Solvane 008 boss +fknx :Server notice mask"},
      {"SNOMASK -fknx", ":Solvane 008 boss + :Server notice mask"},
      {"SNOMASK", ":Solvane 008 boss + :Server notice mask"},
      {"SNOMASK :+cdfknosx extra", ":Solvane 008 boss +cdfknosx :Server notice mask"},
  };
  for (const auto& tc : cases) {
    crew.boss->Send(tc.line);
    if (tc.reply)
      EXPECT_EQ(crew.boss->ReadLine().value_or(""), tc.reply) << tc.line;
    else
      EXPECT_TRUE(crew.boss->Quiet()) << tc.line;
  }
  // The stored mask must match the last reply, so the answers reflect real state and not just
  // formatted input.
  EXPECT_EQ(crew.get("boss")->GetSnomasks(), "+cdfknosx");
}

TEST(GlobalNotice, ReachesEveryConnectionRegisteredOrNot) {
  OperCrew crew;
  ASSERT_TRUE(crew.ok);
  // This client never sends a nick, so the target in its notice is empty and two spaces stand
  // before the colon.
  auto anonymous = crew.f.Connect();
  auto half = crew.f.Connect();
  half->Send("NICK half");
  ASSERT_TRUE(half->Quiet());  // the NICK is handled
  // Five connections: boss, op2, bob and the two unregistered ones. Waiting for them ensures that
  // both are known to the server before the notice goes out.
  ASSERT_TRUE(crew.f.WaitForClients(5));
  ASSERT_TRUE(crew.f.registry().IsNickInUse("half"));
  crew.boss->Send("GLOBALNOTICE :hello    world");
  EXPECT_EQ(anonymous->ReadLine().value_or(""), ":Solvane NOTICE  :[GLOBAL] hello    world");
  EXPECT_EQ(half->ReadLine().value_or(""), ":Solvane NOTICE half :[GLOBAL] hello    world");
  EXPECT_EQ(crew.bob->ReadLine().value_or(""), ":Solvane NOTICE bob :[GLOBAL] hello    world");
  // Each operator reads two lines in a fixed order: the global text sent to everybody, then the
  // server notice about it. The sender gets both as well.
  for (auto* op : {crew.boss.get(), crew.op2.get()}) {
    std::string nick = op == crew.boss.get() ? "boss" : "op2";
    EXPECT_EQ(ReadLines(*op, 2), (std::vector<std::string>{
                                     ":Solvane NOTICE " + nick + " :[GLOBAL] hello    world",
                                     ":Solvane NOTICE " + nick + " :*** Global notice from boss: hello    world",
                                 }));
    EXPECT_TRUE(op->Quiet());
  }
  EXPECT_TRUE(anonymous->Quiet());
}

TEST(Wallops, ModeWDecidesWallopsAndOperatorsDecideOperwall) {
  OperCrew crew;
  ASSERT_TRUE(crew.ok);
  auto wuser = crew.user("wuser");
  ASSERT_TRUE(wuser);
  crew.get("wuser")->SetMode('w', true);
  // Without w boss gets no copy of its own WALLOPS, yet it still receives the OPERWALL below.
  // wuser is the opposite case, with w but no operator status.
  crew.get("boss")->SetMode('w', false);  // op2 keeps the w that OPER gave it

  crew.boss->Send("WALLOPS :hi   there");
  EXPECT_EQ(wuser->ReadLine().value_or(""), ":boss!user@127.0.0.1 WALLOPS :hi   there");
  EXPECT_EQ(crew.op2->ReadLine().value_or(""), ":boss!user@127.0.0.1 WALLOPS :hi   there");
  EXPECT_TRUE(crew.boss->Quiet());
  EXPECT_TRUE(crew.bob->Quiet());

  crew.boss->Send("OPERWALL ops only");
  EXPECT_EQ(crew.boss->ReadLine().value_or(""), ":boss!user@127.0.0.1 WALLOPS :ops only");
  EXPECT_EQ(crew.op2->ReadLine().value_or(""), ":boss!user@127.0.0.1 WALLOPS :ops only");
  EXPECT_TRUE(crew.boss->Quiet());
  EXPECT_TRUE(wuser->Quiet());
  EXPECT_TRUE(crew.bob->Quiet());
}

TEST(Rehash, ReportsSuccessAndFailureAndKeepsTheOldConfiguration) {
  TempDir dir;
  // REHASH reads config.json from the working directory, so the test moves into its own directory
  // first. Locals are destroyed in reverse order: the server goes first and the directory last.
  ChangeDir cd(dir.Path());
  OperCrew crew;
  ASSERT_TRUE(crew.ok);
  auto next = OperTestConfig();
  // The server name prefixes each reply, so the new name in the very first answer shows that the
  // configuration was swapped before the reply was built.
  next->Server.Name = "Renamed";
  ASSERT_EQ(SaveReloadConfig(*next), "");
  crew.boss->Send("REHASH");
  EXPECT_EQ(ReadLines(*crew.boss, 2), (std::vector<std::string>{
                                          ":Renamed NOTICE boss :*** Configuration reloaded successfully",
                                          ":Renamed NOTICE boss :*** Configuration reloaded by boss",
                                      }));
  EXPECT_EQ(crew.op2->ReadLine().value_or(""), ":Renamed NOTICE op2 :*** Configuration reloaded by boss");
  EXPECT_EQ(crew.f.server().GetConfig()->Server.Name, "Renamed");

  // The rows fail at three stages: parsing, reading the file, and validation of a file that parses
  // but has no network name. The last one names its server "Other", which must never take effect.
  struct Case {
    const char* content;  // null: no file
    const char* error;
  } cases[] = {
      {"{ broken", "failed to load config: failed to parse config file: .+"},
      {nullptr, "failed to load config: failed to read config file: .+"},
      {R"({"server": {"name": "Other", "listen": {"port": 6667}}})", "invalid config: network name cannot be empty"},
  };
  for (const auto& tc : cases) {
    if (tc.content)
      dir.Write("config.json", tc.content);
    else
      std::filesystem::remove(dir.File("config.json"));
    crew.boss->Send("REHASH");
    auto lines = ReadLines(*crew.boss, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(std::string(":Renamed NOTICE boss :\\*\\*\\* REHASH failed: ") + tc.error)))
        << lines[0];
    // The first "failed: " is the one after REHASH, as the nested messages say "failed to", and 8
    // is its length. The rest is the exact error text, which the notices to both operators must
    // repeat.
    std::string error = lines[0].substr(lines[0].find("failed: ") + 8);
    EXPECT_EQ(lines[1], ":Renamed NOTICE boss :*** REHASH failed by boss: " + error);
    EXPECT_EQ(crew.op2->ReadLine().value_or(""), ":Renamed NOTICE op2 :*** REHASH failed by boss: " + error);
    EXPECT_EQ(crew.f.server().GetConfig()->Server.Name, "Renamed");
  }
  EXPECT_TRUE(crew.boss->Quiet());
  EXPECT_TRUE(crew.bob->Quiet());
}

TEST(Trace, LinkLineAndClientCount) {
  OperCrew crew;
  ASSERT_TRUE(crew.ok);
  // An unregistered connection counts too: with boss, op2 and bob it makes the 4 in the closing
  // line. The words after TRACE have no effect.
  auto pending = crew.f.Connect();
  ASSERT_TRUE(crew.f.WaitForClients(4));
  crew.boss->Send("TRACE anything at all");
  EXPECT_EQ(ReadLines(*crew.boss, 2), (std::vector<std::string>{
                                          ":Solvane 200 boss Link 1.0.0 Solvane Solvane",
                                          ":Solvane 262 boss Solvane :End of TRACE with 4 clients",
                                      }));
  EXPECT_TRUE(crew.boss->Quiet());
}

TEST(Stats, QueriesAndTheirEnds) {
  OperCrew crew;
  ASSERT_TRUE(crew.ok);
  // A bare STATS means l, and the letter is folded to lower case, so "O" reports as o and "X" is
  // refused as x. A refused query gets 402 alone, without the 219 end line.
  struct Case {
    const char* line;
    std::vector<std::string> lines;
  } cases[] = {
      {"STATS", {":Solvane 219 boss l :End of /STATS report"}},  // no connected link
      {"STATS l", {":Solvane 219 boss l :End of /STATS report"}},
      {"STATS o",
       {":Solvane 243 boss O *@* * op", ":Solvane 243 boss O *@* * op2", ":Solvane 219 boss o :End of /STATS report"}},
      {"STATS O extra",
       {":Solvane 243 boss O *@* * op", ":Solvane 243 boss O *@* * op2", ":Solvane 219 boss o :End of /STATS report"}},
      {"STATS lo", {":Solvane 402 boss lo :No such server"}},
      {"STATS X", {":Solvane 402 boss x :No such server"}},
  };
  for (const auto& tc : cases) {
    crew.boss->Send(tc.line);
    EXPECT_EQ(ReadLines(*crew.boss, tc.lines.size()), tc.lines) << tc.line;
    EXPECT_TRUE(crew.boss->Quiet()) << tc.line;
  }
  crew.boss->Send("STATS u");
  auto up = ReadLines(*crew.boss, 2);
  ASSERT_EQ(up.size(), 2u);
  // The uptime varies between runs, so this query is kept out of the table; the pattern accepts 0
  // to 9 seconds.
  EXPECT_TRUE(std::regex_match(up[0], std::regex(R"(:Solvane 242 boss :Server Up 0 days 0:00:0\d)"))) << up[0];
  EXPECT_EQ(up[1], ":Solvane 219 boss u :End of /STATS report");

  // Registration is checked before the operator flag.
  auto early = crew.f.Connect();
  early->Send("OPER op secret");
  // Discards the refusal of the early OPER, so that the next line read belongs to STATS. That one
  // must be 451 and not 481.
  Drain(*early);
  early->Send("STATS o");
  EXPECT_EQ(early->ReadLine().value_or(""), ":Solvane 451 * :You have not registered");
}

TEST(Stats, CommandCountersAreReal) {
  OperCrew crew;
  ASSERT_TRUE(crew.ok);
  // Reads one STATS m answer into command -> "count bytes".
  auto statsM = [&] {
    crew.boss->Send("STATS m");
    std::map<std::string, std::pair<int64_t, int64_t>> rows;
    for (;;) {
      auto line = crew.boss->ReadLine().value_or("");
      if (line == ":Solvane 219 boss m :End of /STATS report") break;
      std::smatch m;
      if (!std::regex_match(line, m, std::regex(R"(:Solvane 212 boss ([A-Z]+) (\d+) (\d+) 0)"))) {
        // A timed-out read becomes an empty string, fails the pattern and ends the loop here, so a
        // missing end line cannot hang the test. ASSERT macros return without a value and cannot
        // be used in a lambda that returns the rows.
        ADD_FAILURE() << line;
        break;
      }
      rows[m[1]] = {std::stoll(m[2]), std::stoll(m[3])};
    }
    return rows;
  };
  auto before = statsM();
  // Every command used so far has its line, and nothing else does.
  for (const char* used : {"NICK", "USER", "OPER", "STATS"}) EXPECT_TRUE(before.count(used)) << used;
  EXPECT_FALSE(before.count("KILL"));
  crew.bob->Send("PING :abc");
  // The lower-case spelling must be counted in the same PING row.
  crew.bob->Send("ping :abcdef");
  // Reading both replies first makes sure that both commands were handled before the counters are
  // read again.
  ASSERT_EQ(crew.bob->ReadLine().value_or(""), ":Solvane PONG Solvane :abc");
  ASSERT_EQ(crew.bob->ReadLine().value_or(""), ":Solvane PONG Solvane :abcdef");
  auto after = statsM();
  // PING has no row until it is first used, so an absent one counts as zero.
  auto ping = before.count("PING") ? before["PING"] : std::pair<int64_t, int64_t>{0, 0};
  // The byte column counts the line without its line ending: "PING :abc" is 9 and "ping :abcdef"
  // is 12, so the row grows by 2 uses and 21 bytes.
  EXPECT_EQ(after["PING"], std::make_pair(ping.first + 2, ping.second + 9 + 12));
  // A query is counted before its own answer is built, so the two snapshots differ by one "STATS
  // m" of 7 bytes.
  EXPECT_EQ(after["STATS"], std::make_pair(before["STATS"].first + 1, before["STATS"].second + 7));
  EXPECT_EQ(after["NICK"], before["NICK"]);
}
