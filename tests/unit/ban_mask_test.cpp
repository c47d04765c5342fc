// expandBanMask: how b, e and I complete their mask arguments.
#include <gtest/gtest.h>

#include "commands/mode_apply.h"

using solvane::expandBanMask;

TEST(ExpandBanMask, PlainAndExtendedMasks) {
  struct Case {
    const char* mask;
    const char* stored;
  } cases[] = {
      {"alice", "alice!*@*"},
      {"alice!u", "alice!u@*"},
      {"u@host", "*!*u@host"},
      {"a!u@h", "a!u@h"},
      {"*", "*!*@*"},
      {"", "!*@*"},
      // The mask parameter of ~q: and ~m: is completed like a plain mask.
      {"~q:alice", "~q:alice!*@*"},
      {"~q:*!*@h", "~q:*!*@h"},
      {"~m:bob@h", "~m:*!*bob@h"},
      {"~m:bob!x", "~m:bob!x@*"},
      // Other extended bans, and q and m without a parameter, stay as given.
      {"~q", "~q"},
      {"~q:", "~q:"},
      {"~m", "~m"},
      {"~a:alice", "~a:alice"},
      {"~a", "~a"},
      {"~R", "~R"},
      {"~c:#staff", "~c:#staff"},
      {"~r:Real*Name", "~r:Real*Name"},
      {"~x:foo", "~x:foo"},
      {"~", "~"},
  };
  for (const auto& tc : cases) EXPECT_EQ(expandBanMask(tc.mask), tc.stored) << tc.mask;
}
