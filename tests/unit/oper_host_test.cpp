/*
 * Runs rule and address pairs through OperHostAdmits and expects admission only for *@* and, when
 * the address is a loopback one, *@localhost. Rules are compared as exact text, so another case or
 * a real mask admits nobody.
 */
#include <gtest/gtest.h>

#include "commands/oper_helpers.h"

using namespace solvane;

TEST(OperHostAdmits, OnlyTheTwoRulesEverAdmit) {
  struct Case {
    const char* rule;
    const char* address;
    bool admitted;
  } cases[] = {
      {"*@*", "127.0.0.1", true},
      {"*@*", "203.0.113.9", true},
      {"*@*", "2001:db8::1", true},
      {"*@localhost", "127.0.0.1", true},
      {"*@localhost", "127.254.3.1", true},
      {"*@localhost", "::1", true},
      {"*@localhost", "203.0.113.9", false},
      {"*@localhost", "128.0.0.1", false},
      {"*@localhost", "::2", false},
      {"*@localhost", "localhost", false},  // a name, not an address
      {"*@localhost", "", false},
      {"*@LOCALHOST", "127.0.0.1", false},
      {"*@127.0.0.1", "127.0.0.1", false},  // real masks are never matched
      {"*@127.*", "127.0.0.1", false},
      {"user@*", "127.0.0.1", false},
      {"*", "127.0.0.1", false},
      {"", "127.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(OperHostAdmits(c.rule, c.address), c.admitted) << c.rule << " " << c.address;
}
