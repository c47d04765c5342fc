// Received lines as the log shows them: no credential of OPER,
// AUTHENTICATE or PASS in any form the dispatcher would act on.
#include <gtest/gtest.h>

#include "log_redaction.h"
#include "message.h"

using namespace solvane;

TEST(RedactCredentials, EndsCredentialLinesAfterTheirCommandWordInEveryForm) {
  struct Case {
    std::string line;
    std::string logged;
  } cases[] = {
      {"OPER admin pumpkins", "OPER"},
      {"oper admin pumpkins", "oper"},
      {"OPER", "OPER"},
      {"OPER\tadmin\tpumpkins", "OPER"},
      {"OPER\vadmin\vpumpkins", "OPER"},
      {"OPER\fadmin\fpumpkins", "OPER"},
      {"OPER\xC2\xA0" "admin\xC2\xA0pumpkins", "OPER"},            // NBSP
      {"OPER\xE3\x80\x80" "admin\xE3\x80\x80pumpkins", "OPER"},    // U+3000
      {"OPER\xE2\x80\x83" "admin pumpkins", "OPER"},               // em space
      {"OPER\xC2\x85" "admin pumpkins", "OPER"},                   // NEL
      {"AUTHENTICATE cHVtcGtpbnM=", "AUTHENTICATE"},
      {"authenticate\vcHVtcGtpbnM=", "authenticate"},
      {"PASS pumpkins", "PASS"},
      {"pa\xC5\xBFs pumpkins", "pa\xC5\xBFs"},  // long s upper-cases to S: PASS
      {"@time=x OPER admin pumpkins", "@time=x OPER"},
      {"@time=x   OPER\vadmin pumpkins", "@time=x   OPER"},
      {"@a=b\xE3\x80\x80x OPER admin pumpkins", "@a=b\xE3\x80\x80x OPER"},  // tag text up to the space
      {":me OPER admin pumpkins", ":me OPER"},
      {":me\xC2\xA0OPER\xC2\xA0" "admin pumpkins", ":me\xC2\xA0OPER"},
      {"@t=1 :me :you PASS pumpkins", "@t=1 :me :you PASS"},
      // A tags-only line has no command, but its tag text is searched too.
      {"@a\vOPER\vadmin\vpumpkins", "@a\vOPER"},
      // Other commands and credential words that are not the command stay.
      {"PRIVMSG #a :OPER admin pumpkins", "PRIVMSG #a :OPER admin pumpkins"},
      {"OPERATOR admin pumpkins", "OPERATOR admin pumpkins"},
      {"@pass=x PING :pumpkins", "@pass=x PING :pumpkins"},
      {":me PRIVMSG #a :pumpkins", ":me PRIVMSG #a :pumpkins"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    EXPECT_EQ(RedactCredentials(c.line), c.logged);
    // The dispatcher's own split gives the same answer.
    ReceivedLine parsed = SplitReceivedLine(c.line);
    if (!parsed.tagsOnly) {
      EXPECT_EQ(RedactCredentials(c.line, parsed.words), c.logged);
    }
    if (c.logged != c.line) {
      EXPECT_EQ(c.logged.find("pumpkins"), std::string::npos);
    }
  }
}

TEST(SplitReceivedLine, TagPrefixEndsAtTheFirstSpace) {
  struct Case {
    std::string line;
    bool tagsOnly;
    std::optional<std::string_view> tagText;
    Words words;
  } cases[] = {
      {"PING :x", false, std::nullopt, {"PING", "x"}},
      {"@time=x;+x/a=b PING :x", false, "time=x;+x/a=b", {"PING", "x"}},
      // The trailing parameter: the rest of the line after its colon.
      {"PRIVMSG #a :hello  world :again", false, std::nullopt, {"PRIVMSG", "#a", "hello  world :again"}},
      {"TOPIC #a :", false, std::nullopt, {"TOPIC", "#a", ""}},
      {"PRIVMSG #a ::)", false, std::nullopt, {"PRIVMSG", "#a", ":)"}},
      {"MODE #a +k :key", false, std::nullopt, {"MODE", "#a", "+k", "key"}},
      {"CAP :END", false, std::nullopt, {"CAP", "END"}},
      {"a:b c:d", false, std::nullopt, {"a:b", "c:d"}},
      // The command word never opens it.
      {":me PRIVMSG #a :hi", false, std::nullopt, {":me", "PRIVMSG", "#a", "hi"}},
      {"@a=b\vc PING", false, "a=b\vc", {"PING"}},
      {"@only-tags", true, std::nullopt, {}},
      {"@a=b :", true, "a=b", {}},
      {"@a=b   ", true, "a=b", {}},
      {"NICK\xC2\xA0" "bob\vx", false, std::nullopt, {"NICK", "bob", "x"}},
      // Behind a Unicode space too; the text keeps its trailing spaces.
      {"PRIVMSG\xE3\x80\x80" "b\xC3\xA9:x\xE2\x80\x83:hi \xC2\xA0 ", false, std::nullopt,
       {"PRIVMSG", "b\xC3\xA9:x", "hi \xC2\xA0 "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    ReceivedLine r = SplitReceivedLine(c.line);
    EXPECT_EQ(r.tagsOnly, c.tagsOnly);
    EXPECT_EQ(r.tagText, c.tagText);
    EXPECT_EQ(r.words, c.words);
  }
}
