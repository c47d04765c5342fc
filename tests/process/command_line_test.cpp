// The command words, the option parser and the PID-file states, as seen
// by a user of the binary; none of these needs a running server.
#include <filesystem>

#include "solvane_fixture.h"

namespace solvane::testing {
namespace {

// Builds the full help text that the tests compare character for character, so a change to one
// space or option line in the program must be repeated here. The binary's path is spliced into the
// usage line and the examples, which means the text matches only where the program names itself by
// SOLVANE_BINARY.
std::string usage() {
  const std::string p = SOLVANE_BINARY;
  return "Solvane 1.0.0 - Modern IRC Server\n"
         "\n"
         "Usage: " + p + " <command> [options]\n"
         "\n"
         "Commands:\n"
         "  start       Start the IRC server\n"
         "  stop        Stop the IRC server\n"
         "  restart     Restart the IRC server\n"
         "  status      Show server status\n"
         "  reload      Reload configuration\n"
         "  version     Show version information\n"
         "  help        Show this help message\n"
         "\n"
         "Options:\n"
         "  -config <file>    Path to configuration file (default: config.json)\n"
         "  -daemon           Run as daemon (background process)\n"
         "  -verbose          Enable verbose logging\n"
         "  -debug            Enable extremely detailed debug logging (shows all IRC messages)\n"
         "  -port <port>      Override port from configuration\n"
         "\n"
         "Examples:\n"
         "  " + p + " start                    # Start with default config\n"
         "  " + p + " start -config custom.json # Start with custom config\n"
         "  " + p + " start -daemon            # Start as background daemon\n"
         "  " + p + " stop                     # Stop the server\n"
         "  " + p + " status                   # Check if server is running\n"
         "\n";
}

using CommandLineTest = SolvaneTest;

// Pins exact output and exit status: an absent or unknown command gives 1, while asking for help
// gives 0 with the same text. Command words match in any letter case, and the unknown word is
// echoed in lower case, beyond ASCII too.
TEST_F(CommandLineTest, CommandWordsPrintTheirTexts) {
  const std::string version = "Solvane version 1.0.0\n";
  const std::string notRunning = "Solvane is not running\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{}, 1, usage()},
      {{"help"}, 0, usage()},
      {{"--help"}, 0, usage()},
      {{"-H"}, 0, usage()},
      {{"version"}, 0, version},
      {{"--VERSION"}, 0, version},
      {{"-V"}, 0, version},
      {{"foo"}, 1, "Unknown command: foo\n" + usage()},
      {{"\xC3\x89T\xC3\x89"}, 1, "Unknown command: \xC3\xA9t\xC3\xA9\n" + usage()},  // ÉTÉ
      {{"STATUS"}, 0, notRunning},
      // Parsing stops at the first non-option and after "--".
      {{"status", "extra", "-bogus"}, 0, notRunning},
      {{"status", "--", "-bogus"}, 0, notRunning},
  };
  for (const auto& c : cases) {
    // Names the failing row, since all rows share the same assertion lines.
    std::string label = ::testing::PrintToString(c.args);
    ProcessResult r = Run(c.args);
    EXPECT_TRUE(r.exited) << label;
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, "") << label;
  }
  // Checked once after the loop, so a file left behind by any of the rows fails the test.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// The row with "foo" and "--bogus" shows that options are parsed before the command word is
// judged: it ends with 2 and the flag error, not with 1 and "Unknown command". The error names the
// flag with one dash even when two were typed.
TEST_F(CommandLineTest, OptionErrorsAndHelpGoToStandardError) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errorLine;  // empty for help: the summary alone
  } cases[] = {
      {{"status", "-bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"foo", "--bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"start", "-port"}, 2, "flag needs an argument: -port"},
      {{"start", "-port", "abc"}, 2, "invalid value \"abc\" for flag -port: parse error"},
      {{"version", "-debug=maybe"}, 2, "invalid boolean value \"maybe\" for -debug: parse error"},
      {{"status", "-h"}, 0, ""},
      {{"start", "-debug", "--help"}, 0, ""},
  };
  for (const auto& c : cases) {
    std::string label = ::testing::PrintToString(c.args);
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(r.out, "") << label;
    std::string head = c.errorLine.empty() ? "" : c.errorLine + "\n";
    // 18 is the length of "Usage of solvane:\n". For "flag needs an argument: -port" the head is
    // 30 characters with its newline, so the first 48 are compared. Shorter output makes substr
    // return less and the comparison fail.
    EXPECT_EQ(r.err.substr(0, head.size() + 18), head + "Usage of solvane:\n") << label << r.err;
    for (const char* option : {"-config", "-daemon", "-debug", "-port", "-verbose"}) {
      EXPECT_NE(r.err.find(std::string("  ") + option), std::string::npos) << label << option;
    }
  }
  // No command ran: start wrote no configuration.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST_F(CommandLineTest, ControlCommandsReadThePidFile) {
  // Removed and NoFile both expect no file afterwards; they differ only in whether the row wrote
  // one first.
  enum After { Kept, Removed, NoFile };
  struct Case {
    std::string command;
    // "{live}" stands for a live server, "{other}" for a live process of
    // another program, "{dead}" for a gone one; "-" no file
    std::string content;
    int status;
    std::string out;
    // In these rows stop deletes the file when it holds a number that is not a running server, but
    // leaves unparsable text such as "abc" alone. status and reload leave the file in place.
    After after;
  } cases[] = {
      {"status", "-", 0, "Solvane is not running\n", NoFile},
      {"status", "{live}", 0, "Solvane is running (PID: {live})\n", Kept},
      {"status", "  {live}\n", 0, "Solvane is running (PID: {live})\n", Kept},
      {"status", "\t+{live} ", 0, "Solvane is running (PID: {live})\n", Kept},
      {"status", "abc", 0, "Solvane is not running\n", Kept},
      {"status", "{live}x", 0, "Solvane is not running\n", Kept},
      {"status", "", 0, "Solvane is not running\n", Kept},
      {"status", "{dead}", 0, "Solvane is not running\n", Kept},
      {"status", "{other}", 0, "Solvane is not running\n", Kept},
      {"status", "0", 0, "Solvane is not running\n", Kept},
      {"status", "-1", 0, "Solvane is not running\n", Kept},
      {"reload", "-", 0, "Solvane is not running\n", NoFile},
      {"reload", "abc", 0, "Solvane is not running\n", Kept},
      {"reload", "{dead}", 0, "Failed to reload configuration\n", Kept},
      {"reload", "{other}", 0, "Failed to reload configuration\n", Kept},
      {"reload", "0", 0, "Failed to reload configuration\n", Kept},
      {"reload", " {live}\n", 0, "Configuration reload signal sent\n", Kept},
      {"stop", "-", 0, "Solvane is not running\n", NoFile},
      {"stop", "abc", 0, "Solvane is not running\n", Kept},
      {"stop", "{dead}\n", 0, "Solvane is not running\n", Removed},
      {"stop", "{other}", 0, "Solvane is not running\n", Removed},
      {"stop", "0", 0, "Solvane is not running\n", Removed},
      {"start", "{live}", 1, "Solvane is already running\n", Kept},
  };
  // The live server has a directory (and PID file) of its own.
  std::filesystem::create_directory(dir.Path() / "live");
  uint16_t port = FreePort();
  WriteConfig(port, "live/config.json");
  Process live(Command({"start"}), dir.Path() / "live");
  // The {live} rows mean nothing until the server is up, so the test gives up here if it never
  // accepts.
  ASSERT_TRUE(WaitUntil([&] { return CanConnect(port); }, 10s)) << live.Stderr();
  // The sleep must outlast the whole table, or the {other} rows would turn into {dead} ones and
  // the Running check would fail.
  Process other({"sleep", "30"}, dir.Path());
  const std::string dead = std::to_string(DeadPid(dir.Path()));
  // No stop row uses {live}: it would end the server that the final start row still needs.
  for (const auto& c : cases) {
    // Replaces the first occurrence of each placeholder, which is enough because no string here
    // repeats one. With PID 4321, "  {live}\n" becomes "  4321\n"; "abc" passes through unchanged.
    auto fill = [&](std::string s) {
      // The first pair spells out its type because the bare braces after it give the loop nothing
      // to deduce one from.
      for (auto [key, value] : {std::pair<std::string, std::string>{"{live}", std::to_string(live.Pid())},
                                {"{other}", std::to_string(other.Pid())},
                                {"{dead}", dead}}) {
        if (auto at = s.find(key); at != std::string::npos) s.replace(at, key.size(), value);
      }
      return s;
    };
    // The label keeps the placeholder, and PrintToString makes tabs and newlines visible.
    std::string label = c.command + " with " + ::testing::PrintToString(c.content);
    // Clears what a Kept row left, or a following "-" row would find a file. Removing a missing
    // file is no error.
    std::filesystem::remove(dir.File("solvane.pid"));
    // An empty string still creates a file, unlike "-".
    if (c.content != "-") dir.Write("solvane.pid", fill(c.content));

    ProcessResult r = Run({c.command});
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(r.out, fill(c.out)) << label;
    EXPECT_EQ(r.err, "") << label;
    EXPECT_EQ(PidFileExists(), c.after == Kept) << label;
    if (c.after == Kept) {
      // Compares the exact content, surrounding whitespace included, so a command that rewrote the
      // PID in a tidier form would fail.
      EXPECT_EQ(PidFile(), fill(c.content)) << label;
    }
    // Neither process got a signal it would die of.
    EXPECT_TRUE(other.Running()) << label;
    EXPECT_TRUE(live.Running()) << label;
  }
  // start stopped at the running server: no configuration was loaded or written.
  EXPECT_FALSE(std::filesystem::exists(dir.File("config.json")));
}

}  // namespace
}  // namespace solvane::testing
