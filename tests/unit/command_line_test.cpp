/*
 * Checks the command line in both directions: parseOptions turns arguments into an Options record
 * or an error, and buildDaemonArgs turns settings back into an argument list. The tests are tables
 * of cases run in a loop, with the arguments or settings printed on failure. Parsing goes from
 * left to right and ends at the first non-option, at "--", at a help flag or at the first error.
 * Until then a later value replaces an earlier one.
 */
#include <gtest/gtest.h>

#include "control.h"
#include "options.h"

using namespace solvane;
using Outcome = OptionsResult::Outcome;

TEST(ParseOptions, FormsOfOptionsAndValues) {
  struct Case {
    std::vector<std::string> args;
    // In order: config, daemon, verbose, debug, port. The first row shows the defaults that hold
    // when an option is not given.
    Options want;
  } cases[] = {
      {{}, {"config.json", false, false, false, 0}},
      {{"-config", "a.json"}, {"a.json", false, false, false, 0}},
      {{"--config=b.json"}, {"b.json", false, false, false, 0}},
      {{"-config="}, {"", false, false, false, 0}},
      {{"-config", "-debug"}, {"-debug", false, false, false, 0}},  // a value may look like an option
      {{"-daemon", "--verbose", "-debug"}, {"config.json", true, true, true, 0}},
      {{"-debug=true", "-debug=false", "-verbose=true"}, {"config.json", false, true, false, 0}},
      {{"-port", "7000"}, {"config.json", false, false, false, 7000}},
      {{"--port=-1"}, {"config.json", false, false, false, -1}},
      {{"-port", "+42"}, {"config.json", false, false, false, 42}},
      {{"-port=1", "-port=2"}, {"config.json", false, false, false, 2}},
      // A bool never takes the next word, so "false" is the first non-option.
      {{"-debug", "false", "-verbose"}, {"config.json", false, false, true, 0}},
      {{"extra", "-debug"}, {"config.json", false, false, false, 0}},
      {{"-verbose", "--", "-debug"}, {"config.json", false, true, false, 0}},
      {{"-", "-debug"}, {"config.json", false, false, false, 0}},
      {{"-verbose", "x", "-bogus"}, {"config.json", false, true, false, 0}},
  };
  for (const auto& c : cases) {
    std::string label = ::testing::PrintToString(c.args);
    OptionsResult got = parseOptions(c.args);
    // Stops the whole test on a refused command line, since comparing its options would only add
    // noise; the parser's message is printed instead.
    ASSERT_EQ(got.outcome, Outcome::Ok) << label << ": " << got.error;
    EXPECT_EQ(got.options.config, c.want.config) << label;
    EXPECT_EQ(got.options.daemon, c.want.daemon) << label;
    EXPECT_EQ(got.options.verbose, c.want.verbose) << label;
    EXPECT_EQ(got.options.debug, c.want.debug) << label;
    EXPECT_EQ(got.options.port, c.want.port) << label;
  }
}

// Help counts as an outcome of its own with an empty error, and it wins over a bad flag that comes
// after it. Messages name the flag with a single dash and without its value, so "--bogus=1" is
// reported as -bogus. A number with valid digits that does not fit gets "value out of range",
// while other bad text gets "parse error".
TEST(ParseOptions, HelpAndErrors) {
  struct Case {
    std::vector<std::string> args;
    Outcome outcome;
    std::string error;
  } cases[] = {
      {{"-h"}, Outcome::Help, ""},
      {{"--help"}, Outcome::Help, ""},
      {{"-debug", "-help", "-bogus"}, Outcome::Help, ""},
      {{"-bogus"}, Outcome::Error, "flag provided but not defined: -bogus"},
      {{"--bogus=1"}, Outcome::Error, "flag provided but not defined: -bogus"},
      {{"-H"}, Outcome::Error, "flag provided but not defined: -H"},
      {{"-port"}, Outcome::Error, "flag needs an argument: -port"},
      {{"-config"}, Outcome::Error, "flag needs an argument: -config"},
      {{"-port", "abc"}, Outcome::Error, "invalid value \"abc\" for flag -port: parse error"},
      {{"-port=7000x"}, Outcome::Error, "invalid value \"7000x\" for flag -port: parse error"},
      {{"-port="}, Outcome::Error, "invalid value \"\" for flag -port: parse error"},
      {{"-port", "+-1"}, Outcome::Error, "invalid value \"+-1\" for flag -port: parse error"},
      {{"-port", "99999999999999999999"}, Outcome::Error,
       "invalid value \"99999999999999999999\" for flag -port: value out of range"},
      {{"-debug=yes"}, Outcome::Error, "invalid boolean value \"yes\" for -debug: parse error"},
      {{"---debug"}, Outcome::Error, "bad flag syntax: ---debug"},
      {{"-=x"}, Outcome::Error, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    std::string label = ::testing::PrintToString(c.args);
    OptionsResult got = parseOptions(c.args);
    EXPECT_EQ(got.outcome, c.outcome) << label;
    EXPECT_EQ(got.error, c.error) << label;
  }
}

// The port is passed on only when positive: 0 and -1 add no -port, while 1 does. The config path
// is present in each case, and the flags that are set follow it in a fixed order: verbose, debug,
// port.
TEST(BuildDaemonArgs, PassesOnEverythingButDaemon) {
  using Args = std::vector<std::string>;
  struct Case {
    bool verbose, debug;
    int64_t port;
    Args want;
  } cases[] = {
      {false, false, 0, {"./solvane", "start", "-config", "c.json"}},
      {false, true, 7000, {"./solvane", "start", "-config", "c.json", "-debug", "-port", "7000"}},
      {true, true, 1, {"./solvane", "start", "-config", "c.json", "-verbose", "-debug", "-port", "1"}},
      {true, false, -1, {"./solvane", "start", "-config", "c.json", "-verbose"}},
  };
  for (const auto& c : cases) {
    // Compares the whole list, so the order of the arguments matters as well as their presence.
    EXPECT_EQ(buildDaemonArgs("./solvane", "c.json", c.verbose, c.debug, c.port), c.want)
        << c.verbose << c.debug << c.port;
  }
}
