/*
 * Tests the operator configuration from the JSON file up to the answers drawn from it.
 * LoadOperConfig is run on temporary files to pin which JSON it accepts, what null and absent
 * members become, and how read and parse errors are worded. The permission and rank name tests
 * skip the file and build an OperConfig in memory. The last tests cover CachedOperConfig, which
 * hands out shared configs: equal pointers mean the cache answered, different ones mean the file
 * was read again. Those tests set modification times by hand, because a file written moments ago
 * is not served from the cache.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <limits>
#include <thread>

#include "oper_config.h"
#include "temp_dir.h"

using namespace solvane;
using solvane::testing::TempDir;

namespace {

// Sets a file's modification time to secondsAgo before now (plus nanos), so
// it is old enough to be cached and distinct from any other stamp we set.
void setMtime(const std::string& path, long secondsAgo, long nanos = 0) {
  timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time as it is, so only the modification time in times[1] changes.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = std::time(nullptr) - secondsAgo;
  times[1].tv_nsec = nanos;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Writes the text as opers.json and loads it, expecting an empty error on success. ASSERT macros
// need a function returning void, so a failed load is only recorded here and null is returned;
// callers check the pointer before they use it.
std::shared_ptr<const OperConfig> mustLoad(const TempDir& dir, const std::string& text) {
  dir.Write("opers.json", text);
  std::string error;
  auto config = LoadOperConfig(dir.File("opers.json"), &error);
  EXPECT_TRUE(config) << error;
  EXPECT_EQ(error, "");
  return config;
}

// Works on its own copy, so a caller can compare a permission list without depending on its order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::string firstOperName(const std::shared_ptr<const OperConfig>& config) {
  return config && !config->Opers.empty() ? config->Opers[0].Name : "<none>";
}

}  // namespace

TEST(LoadOperConfig, DecodesEveryMemberWithCaseInsensitiveKeys) {
  TempDir dir;
  auto config = mustLoad(dir, R"({
    "CLASSES": [{"Name": "admin", "ran\u212a": 4, "description": "Admins",
                 "permissions": ["kill", null], "inherits": "staff", "color": "red",
                 "symbol": "@", "unknown": {"nested": [1, 2]}}],
    "opers": [{"name": "alice", "password": "pw", "host": "*@example.org", "class": "admin",
               "flags": ["x"], "max_clients": 9223372036854775807, "expires": null,
               "contact": "a@example.org", "last_seen": "yesterday"}],
    "Opers": [{"name": "shadowed by the exact key"}],
    "rank_names": {"RANK_1": "Junior", "rank_5": "Boss",
                   "custom_ranks": {"Root": 7, "Abyss": -9223372036854775808}},
    "settings": {"require_ssl": true, "max_failed_attempts": 3,
                 "lockout_duration_minutes": 5, "allowed_commands": ["KILL"],
                 "log_oper_actions": true, "notify_on_oper_up": false,
                 "auto_expire_inactive_days": 30, "require_two_factor": null},
    "comment": "ignored"
  })");
  ASSERT_TRUE(config);
  ASSERT_EQ(config->Classes.size(), 1u);
  const OperClass& cls = config->Classes[0];
  EXPECT_EQ(cls.Name, "admin");
  EXPECT_EQ(cls.Rank, 4);  // key spelled with the Kelvin sign
  EXPECT_EQ(cls.Description, "Admins");
  EXPECT_EQ(cls.Permissions, (std::vector<std::string>{"kill", ""}));
  EXPECT_EQ(cls.Inherits, "staff");
  EXPECT_EQ(cls.Color, "red");
  EXPECT_EQ(cls.Symbol, "@");

  ASSERT_EQ(config->Opers.size(), 1u);
  const Oper& op = config->Opers[0];
  EXPECT_EQ(op.Name, "alice");
  EXPECT_EQ(op.Password, "pw");
  EXPECT_EQ(op.Host, "*@example.org");
  EXPECT_EQ(op.Class, "admin");
  EXPECT_EQ(op.Flags, std::vector<std::string>{"x"});
  EXPECT_EQ(op.MaxClients, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(op.Expires, "");
  EXPECT_EQ(op.Contact, "a@example.org");
  EXPECT_EQ(op.LastSeen, "yesterday");

  EXPECT_EQ(config->RankNames.Rank1, "Junior");
  EXPECT_EQ(config->RankNames.Rank2, "");
  EXPECT_EQ(config->RankNames.Rank5, "Boss");
  // Custom rank names are data, not member names, so they keep their case. The value for Abyss is
  // the lowest int64_t and must load without being clipped, as max_clients does at the other end.
  EXPECT_EQ(config->RankNames.CustomRanks,
            (std::map<std::string, int64_t>{{"Root", 7},
                                            {"Abyss", std::numeric_limits<int64_t>::min()}}));

  const OperSettings& s = config->Settings;
  EXPECT_TRUE(s.RequireSSL);
  EXPECT_EQ(s.MaxFailedAttempts, 3);
  EXPECT_EQ(s.LockoutDuration, 5);
  EXPECT_EQ(s.AllowedCommands, std::vector<std::string>{"KILL"});
  EXPECT_TRUE(s.LogOperActions);
  EXPECT_FALSE(s.NotifyOnOperUp);
  EXPECT_EQ(s.AutoExpireInactive, 30);
  EXPECT_FALSE(s.RequireTwoFactor);
}

TEST(LoadOperConfig, NullAndMissingLeaveZero) {
  TempDir dir;
  for (const char* text : {"null", "{}", R"({"classes": null, "rank_names": null, "settings": null})"}) {
    auto config = mustLoad(dir, text);
    ASSERT_TRUE(config) << text;
    EXPECT_TRUE(config->Classes.empty()) << text;
    EXPECT_TRUE(config->Opers.empty()) << text;
    EXPECT_TRUE(config->RankNames.CustomRanks.empty()) << text;
    EXPECT_FALSE(config->Settings.RequireSSL) << text;
  }
  // A null in the array still makes an entry, so two opers come out: one from null itself, one
  // from an object whose members are null. Both hold only empty or zero values.
  auto config = mustLoad(dir, R"({"opers": [null, {"name": null, "flags": null}]})");
  ASSERT_TRUE(config);
  ASSERT_EQ(config->Opers.size(), 2u);
  for (const Oper& o : config->Opers) {
    EXPECT_EQ(o.Name, "");
    EXPECT_EQ(o.MaxClients, 0);
    EXPECT_TRUE(o.Flags.empty());
  }
}

TEST(LoadOperConfig, ReadErrors) {
  TempDir dir;
  // The second path exists but is a directory, so this covers a failing read as well as a missing
  // file. The message has to name the path in both cases.
  for (const std::string& path : {dir.File("missing.json"), dir.Path().string()}) {
    std::string error;
    EXPECT_FALSE(LoadOperConfig(path, &error));
    EXPECT_TRUE(error.starts_with("failed to read oper config file: ")) << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
}

TEST(LoadOperConfig, ParseErrors) {
  // The list runs from broken syntax through wrong top-level types to wrong member types. Integers
  // must be written as integers: 1.0 and 1e2 are refused although their values are whole. The two
  // 19-digit numbers lie one past either end of int64_t and must fail rather than wrap.
  const char* bad[] = {
      "",
      "{",
      R"({"opers": [],})",
      "{} {}",
      "{\"opers\": [] // comment\n}",
      "[]",
      "5",
      R"({"classes": {}})",
      R"({"classes": [5]})",
      R"({"classes": [{"rank": "1"}]})",
      R"({"classes": [{"rank": 1.5}]})",
      R"({"classes": [{"rank": 1.0}]})",
      R"({"classes": [{"rank": 1e2}]})",
      R"({"classes": [{"rank": 9223372036854775808}]})",
      R"({"classes": [{"rank": -9223372036854775809}]})",
      R"({"classes": [{"rank": 1e400}]})",  // past a double: the parser's out_of_range
      R"({"classes": [{"rank": true}]})",
      R"({"classes": [{"permissions": "kill"}]})",
      R"({"opers": [{"flags": [1]}]})",
      R"({"opers": [{"name": true}]})",
      R"({"opers": [{"max_clients": "10"}]})",
      R"({"rank_names": []})",
      R"({"rank_names": {"custom_ranks": {"Root": "7"}}})",
      R"({"rank_names": {"custom_ranks": ["Root"]}})",
      R"({"settings": {"require_ssl": "yes"}})",
      R"({"settings": {"require_ssl": 1}})",
      R"({"settings": {"allowed_commands": [true]}})",
  };
  TempDir dir;
  for (const char* text : bad) {
    dir.Write("bad.json", text);
    std::string error;
    EXPECT_FALSE(LoadOperConfig(dir.File("bad.json"), &error)) << text;
    EXPECT_TRUE(error.starts_with("failed to parse oper config file: ")) << text << " -> " << error;
    // Something must follow the fixed prefix, so that the message says what was wrong.
    EXPECT_GT(error.size(), std::string("failed to parse oper config file: ").size()) << text;
  }
  // The first class is valid and the second is not, so the error must carry the zero-based index
  // of the bad element, classes[1], and the member's name.
  dir.Write("bad.json", R"({"classes": [{}, {"rank": "1"}]})");
  std::string error;
  LoadOperConfig(dir.File("bad.json"), &error);
  EXPECT_NE(error.find("classes[1].rank"), std::string::npos) << error;
}

namespace {

// A inherits B and B inherits C, which gives a chain two levels long. The second class named A and
// the second oper named alice carry entries found nowhere else, so a lookup that went past the
// first match would show in the results. Other entries cover a missing class, a missing parent, a
// class name in the wrong case, and "*" as a flag, as a class permission and as an inherited one.
OperConfig permissionFixture() {
  OperConfig c;
  c.Classes = {
      {.Name = "A", .Permissions = {"kill", "ban"}, .Inherits = "B"},
      {.Name = "B", .Permissions = {"die"}, .Inherits = "C"},
      {.Name = "C", .Permissions = {"god_mode"}},
      {.Name = "A", .Permissions = {"second class named A"}},
      {.Name = "Orphan", .Permissions = {"p"}, .Inherits = "Nowhere"},
      {.Name = "Star", .Permissions = {"*"}},
      {.Name = "Heir", .Permissions = {"q"}, .Inherits = "Star"},
  };
  c.Opers = {
      {.Name = "alice", .Class = "A", .Flags = {"x", "kill"}},
      {.Name = "alice", .Class = "C", .Flags = {"second entry named alice"}},
      {.Name = "ghost", .Class = "Missing", .Flags = {"a", "a"}},
      {.Name = "lower", .Class = "a", .Flags = {"f"}},
      {.Name = "root", .Class = "Missing", .Flags = {"*"}},
      {.Name = "Admin", .Class = "Orphan"},
      {.Name = "heir", .Class = "Heir"},
  };
  return c;
}

}  // namespace

TEST(OperPermissions, ClassesInheritOneLevelAndFlagsAdd) {
  OperConfig c = permissionFixture();
  // Traced for alice: class A gives kill and ban, its parent B gives die, and her flags add x. The
  // kill among her flags is already there and is listed once. God_mode belongs to C, two levels
  // up, and stays out.
  EXPECT_EQ(sorted(GetOperPermissions(c, "alice")),
            (std::vector<std::string>{"ban", "die", "kill", "x"}));
  EXPECT_FALSE(HasPermission(c, "alice", "god_mode"));
  EXPECT_TRUE(HasPermission(c, "alice", "die"));
  // Missing class: the flags as written, duplicates and all.
  EXPECT_EQ(GetOperPermissions(c, "ghost"), (std::vector<std::string>{"a", "a"}));
  // Class names are case-sensitive too.
  EXPECT_EQ(GetOperPermissions(c, "lower"), std::vector<std::string>{"f"});
  // A missing inherited class adds nothing.
  EXPECT_EQ(GetOperPermissions(c, "Admin"), std::vector<std::string>{"p"});
}

TEST(OperPermissions, StarGrantsEverythingAndNamesAreExact) {
  OperConfig c = permissionFixture();
  for (const char* perm : {"die", "god_mode", "stealth_mode", "anything"}) {
    EXPECT_TRUE(HasPermission(c, "root", perm)) << perm;
    EXPECT_TRUE(HasPermission(c, "heir", perm)) << perm;  // "*" inherited
  }
  EXPECT_EQ(GetOperPermissions(c, "root"), std::vector<std::string>{"*"});
  EXPECT_TRUE(HasPermission(c, "Admin", "p"));
  EXPECT_FALSE(HasPermission(c, "admin", "p"));
  EXPECT_TRUE(GetOperPermissions(c, "admin").empty());
  EXPECT_TRUE(GetOperPermissions(c, "nobody").empty());
  // Asking for "*" is no shortcut: an oper who is not configured has no permissions at all.
  EXPECT_FALSE(HasPermission(c, "nobody", "*"));
  EXPECT_FALSE(HasPermission(c, "alice", "KILL"));
  EXPECT_FALSE(HasPermission(c, "alice", ""));
}

TEST(OperPermissions, HasPermissionAgreesWithThePermissionList) {
  OperConfig c = permissionFixture();
  const char* perms[] = {"kill", "ban", "die", "god_mode", "x", "a", "f", "p", "q", "*",
                         "second class named A", "second entry named alice", "none"};
  // HasPermission must answer as the list does, or yes to anything when the list holds "*". Both
  // calls look up by name, so the second alice entry is checked against the first one's
  // permissions again.
  for (const Oper& o : c.Opers) {
    auto list = GetOperPermissions(c, o.Name);
    bool star = std::find(list.begin(), list.end(), "*") != list.end();
    for (const char* p : perms) {
      bool listed = std::find(list.begin(), list.end(), p) != list.end();
      EXPECT_EQ(HasPermission(c, o.Name, p), star || listed) << o.Name << " " << p;
    }
  }
}

// Here the class name is given directly and no oper entry is involved, so flags play no part.
// Inheritance still stops after one level: A gets die from B but not god_mode from C, while B, one
// step from C, does get it. An unknown or empty class name grants nothing.
TEST(OperPermissions, ClassAloneGrantsItsOwnAndOneInheritedLevel) {
  OperConfig c = permissionFixture();
  struct Case {
    const char* cls;
    const char* permission;
    bool granted;
  } cases[] = {
      {"A", "kill", true},      {"A", "die", true},        {"A", "god_mode", false},  // two levels up
      {"A", "x", false},        // an entry's flag, not the class's
      {"B", "god_mode", true},  {"Heir", "anything", true}, {"Star", "die", true},
      {"Orphan", "p", true},    {"Missing", "*", false},    {"a", "kill", false},
      {"", "die", false},
  };
  for (const auto& tc : cases)
    EXPECT_EQ(ClassHasPermission(c, tc.cls, tc.permission), tc.granted) << tc.cls << " " << tc.permission;
}

TEST(OperRankNames, BuiltInConfiguredCustomAndFallback) {
  OperConfig c;
  c.RankNames.Rank1 = "Junior";
  // Ranks 1 to 5 use the configured name, or the built-in one if that is empty, so "Three" is
  // never shown for rank 3. Other ranks are looked up by value here, and those without an entry
  // print as "Rank" and the number.
  c.RankNames.CustomRanks = {{"Three", 3}, {"Root", 7}, {"Deep", -2}};
  struct Case {
    int64_t rank;
    const char* want;
  } cases[] = {
      {1, "Junior"},        {2, "Moderator"}, {3, "Operator"},  // custom not consulted
      {4, "Administrator"}, {5, "Owner"},     {7, "Root"},
      {-2, "Deep"},         {9, "Rank 9"},    {0, "Rank 0"},
      {-1, "Rank -1"},      {6, "Rank 6"},
  };
  for (const auto& k : cases) EXPECT_EQ(GetRankName(c, k.rank), k.want) << k.rank;
}

TEST(CachedOperConfig, ServesAnUnchangedFileAndRereadsAChangedOne) {
  TempDir dir;
  const std::string path = dir.File("opers.json");
  dir.Write("opers.json", R"({"opers": [{"name": "one"}]})");
  std::string error;
  // Written just now: could change again within the same timestamp tick.
  auto fresh = CachedOperConfig(path, &error);
  EXPECT_EQ(firstOperName(fresh), "one");
  // The variable fresh keeps the first config alive, so the second cannot reuse its address and
  // unequal pointers prove a new read.
  EXPECT_NE(CachedOperConfig(path, &error), fresh);

  setMtime(path, 100);
  auto first = CachedOperConfig(path, &error);
  EXPECT_EQ(firstOperName(first), "one");
  // The same pointer, not just equal content: once the file is old enough, the cached object
  // itself is handed out.
  EXPECT_EQ(CachedOperConfig(path, &error), first);

  // Same inode, new size.
  dir.Write("opers.json", R"({"opers": [{"name": "three"}]})");
  setMtime(path, 100);
  EXPECT_EQ(firstOperName(CachedOperConfig(path, &error)), "three");

  // Same inode and size, new modification time (one nanosecond apart).
  dir.Write("opers.json", R"({"opers": [{"name": "seven"}]})");
  // "seven" is as long as "three", so the size gives nothing away. The extra nanosecond sets the
  // stamps apart even when both fall in the same second.
  setMtime(path, 100, 1);
  auto seven = CachedOperConfig(path, &error);
  EXPECT_EQ(firstOperName(seven), "seven");
  EXPECT_EQ(CachedOperConfig(path, &error), seven);
  EXPECT_EQ(error, "");
}

TEST(CachedOperConfig, ReportsAndRecoversFromErrors) {
  TempDir dir;
  const std::string path = dir.File("opers.json");
  std::string loadError, cachedError;
  EXPECT_FALSE(LoadOperConfig(path, &loadError));
  EXPECT_FALSE(CachedOperConfig(path, &cachedError));
  // The cached path must report the same text as a direct load.
  EXPECT_EQ(cachedError, loadError);

  dir.Write("opers.json", R"({"opers": 1})");
  setMtime(path, 100);
  for (int i = 0; i < 2; ++i) {  // the second answer may come from the cache
    EXPECT_FALSE(CachedOperConfig(path, &cachedError));
    EXPECT_TRUE(cachedError.starts_with("failed to parse oper config file: ")) << cachedError;
  }
  dir.Write("opers.json", R"({"opers": [{"name": "fixed"}]})");
  setMtime(path, 100);
  EXPECT_EQ(firstOperName(CachedOperConfig(path, &cachedError)), "fixed");
  // The variable still held the parse error from the loop above, so a successful call has to clear
  // it.
  EXPECT_EQ(cachedError, "");
}

TEST(CachedOperConfig, ConcurrentReadersWhileTheFileIsReplaced) {
  TempDir dir;
  const std::string path = dir.File("opers.json");
  // Each version is written and stamped under another name, then renamed over the real path. The
  // rename replaces the file in one step, so a reader opens either the old file or the new one,
  // never a half-written one. The stamp has to come first, or readers could meet a file too new to
  // be cached. The version also serves as the nanoseconds, which helps to tell v1 and v2 apart at
  // equal size.
  auto publish = [&](int version) {
    std::string name = "v" + std::to_string(version);
    dir.Write("next.json", R"({"opers": [{"name": ")" + name + R"("}]})");
    setMtime(dir.File("next.json"), 100, version);
    ASSERT_EQ(std::rename(dir.File("next.json").c_str(), path.c_str()), 0);
  };
  publish(0);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&] {
      while (!done) {
        std::string error;
        auto config = CachedOperConfig(path, &error);
        // Any published version will do, since the writer runs on meanwhile; a failed load or a
        // name without the leading "v" counts as bad.
        if (!config || !firstOperName(config).starts_with("v")) ++bad;
      }
    });
  }
  for (int v = 1; v <= 200; ++v) publish(v);
  // The readers loop until this is set, so it must come before the joins. The joins in turn must
  // finish before the locals captured by reference go away.
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad, 0);
  // With no writer left, the cache must not stay on an older version. This call also passes no
  // place for an error.
  EXPECT_EQ(firstOperName(CachedOperConfig(path, nullptr)), "v200");
}
