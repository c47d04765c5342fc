// HELPOP and HELP: topics, page structure (704/705/706), operator-only
// pages and unknown topics (524).
#include <gtest/gtest.h>

#include "client.h"
#include "oper_fixture.h"
#include "server_fixture.h"

using namespace solvane;
using namespace solvane::testing;

namespace {

// The texts of one help answer: 704 for the first line, 705 for the rest,
// up to the 706 end line, each naming the subject (the topic word in lower
// case, "index" without one).
std::vector<std::string> page(TestClient& c, const std::string& nick, const std::string& line) {
  c.Send(line);
  // Kept when the line is a bare command with no space in it.
  std::string subject = "index";
  if (auto space = line.find(' '); space != std::string::npos) {
    // Takes the second word alone. In "HELPOP Index extra words" the spaces are at 6 and 12, so
    // this is substr(7, 5), "Index". Without a second space find returns npos, and the huge count
    // that results is cut by substr at the end of the line.
    subject = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
    // The cast matters because tolower is undefined for negative char values.
    for (auto& ch : subject) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  std::vector<std::string> texts;
  // Ends at the 706 line, at the first line that does not fit, or when no line comes. In the last
  // two cases the texts gathered so far are returned, with a failure recorded.
  for (;;) {
    auto next = c.ReadLine();
    if (!next) {
      // ADD_FAILURE works in a function that returns a value; the ASSERT macros need one that
      // returns void.
      ADD_FAILURE() << line << ": no 706 line";
      return texts;
    }
    // Tested before the 704/705 prefix, which the end line could not match. A 706 that comes first
    // gives an empty page.
    if (*next == ":Solvane 706 " + nick + " " + subject + " :End of /HELP") return texts;
    // An empty vector means that the first line is still due. For amy and no topic that is
    // ":Solvane 704 amy index :", and from then on 705, so a second 704 fails.
    const std::string start = ":Solvane " + std::string(texts.empty() ? "704 " : "705 ") + nick + " " + subject + " :";
    if (next->rfind(start, 0) != 0) {
      ADD_FAILURE() << line << ": " << *next << " (expected " << start << ")";
      return texts;
    }
    // Stores what follows the prefix, which is an empty string for a separator line.
    texts.push_back(next->substr(start.size()));
  }
}

// A page section: its title line and the start of each of its lines, in
// order; the section ends at an empty line or the end of the page.
struct Section {
  std::string title;
  // Compared as prefixes, so the descriptions can be reworded without touching the tests.
  std::vector<std::string> starts;
};

// Checks header, separator and sections; returns the index after the
// last section.
size_t checkSections(const std::vector<std::string>& texts, const std::string& header,
                     const std::vector<Section>& sections) {
  EXPECT_GE(texts.size(), 2u);
  // EXPECT does not stop the function, so this return keeps texts[0] and texts[1] from being read
  // on a short page.
  if (texts.size() < 2) return texts.size();
  EXPECT_EQ(texts[0], header);
  EXPECT_EQ(texts[1], "");
  size_t i = 2;
  for (const auto& s : sections) {
    if (i >= texts.size()) {
      ADD_FAILURE() << "missing section " << s.title;
      return i;
    }
    EXPECT_EQ(texts[i++], s.title);
    for (const auto& start : s.starts) {
      EXPECT_LT(i, texts.size()) << s.title;
      if (i >= texts.size()) return i;
      EXPECT_EQ(texts[i].rfind(start, 0), 0u) << s.title << ": '" << texts[i] << "' should start with '" << start << "'";
      // At least four characters must follow the start: "  +m" is 4 long, so its line needs 8 or
      // more.
      EXPECT_GT(texts[i].size(), start.size() + 3) << texts[i];  // carries a description
      ++i;
    }
    // The empty line may be missing only where the page ends. Between two sections it is required,
    // and it is stepped over so that the next title sits at i.
    if (i < texts.size()) {
      EXPECT_EQ(texts[i], "") << "after " << s.title;
      ++i;
    }
  }
  // On a page that ends with its last section this equals texts.size(). If closing lines follow,
  // it is the index of the first of them, and the callers use it in both ways.
  return i;
}

// Compared whole and in order, empty lines included, so a change to the index page has to be made
// here too.
const std::vector<std::string> kIndex = {
    "*** Solvane Help System ***",
    "",
    "Available help topics:",
    "  COMMANDS    - List of available commands",
    "  CHANMODES   - Channel modes (+mntispkl etc)",
    "  USERMODES   - User modes (+iwsoBGS etc)",
    "  OPER        - IRC Operator commands",
    "  GODMODE     - God Mode features (+G)",
    "  STEALTHMODE - Stealth Mode features (+S)",
    "  IRCV3       - IRCv3 capabilities",
    "  LINKING     - Server linking",
    "  EXAMPLES    - Usage examples",
    "",
    "Usage: /HELPOP <topic>",
};

// Puts the indent and any sign before each word: starts({"m", "n"}, "  +") gives "  +m" and "
// +n".
std::vector<std::string> starts(std::initializer_list<const char*> words, const char* lead) {
  std::vector<std::string> out;
  for (const char* w : words) out.push_back(std::string(lead) + w);
  return out;
}

}  // namespace

TEST(Helpop, IndexAndTopicWords) {
  ServerFixture f;
  auto c = f.Registered("amy");
  ASSERT_TRUE(c);
  // Four ways to the same page: no topic, HELP or index as the topic, and further words after it,
  // which are ignored.
  for (const char* line : {"HELPOP", "HELPOP HELP", "helpop index", "HELPOP Index extra words"})
    EXPECT_EQ(page(*c, "amy", line), kIndex) << line;
  // Every topic word, in any case, reaches a page with its own header.
  struct Case {
    const char* word;
    const char* header;
  } cases[] = {
      {"COMMANDS", "*** Solvane Commands ***"},        {"ChanModes", "*** Solvane Channel Modes ***"},
      {"usermodes", "*** Solvane User Modes ***"},     {"MODES", "*** Solvane Modes ***"},
      {"God", "*** Solvane God Mode (+G) ***"},        {"GodMode", "*** Solvane God Mode (+G) ***"},
      {"stealth", "*** Solvane Stealth Mode (+S) ***"}, {"STEALTHMODE", "*** Solvane Stealth Mode (+S) ***"},
      {"IRCv3", "*** Solvane IRCv3 Support ***"},      {"examples", "*** Solvane Usage Examples ***"},
  };
  for (const auto& tc : cases) {
    auto texts = page(*c, "amy", std::string("HELPOP ") + tc.word);
    // Stops the test before texts[0] is read from an empty page.
    ASSERT_FALSE(texts.empty()) << tc.word;
    EXPECT_EQ(texts[0], tc.header) << tc.word;
  }
  // page() stops reading at the 706 line, so lines sent after it would go unnoticed without this
  // check.
  EXPECT_TRUE(c->Quiet());
}

TEST(Helpop, UnknownTopicsAndRegistration) {
  ServerFixture f;
  auto c = f.Registered("amy");
  ASSERT_TRUE(c);
  // "index2" and "GOD_MODE" come close to real topics, so they show that a topic must match as a
  // whole word. The 524 reply repeats the word in lower case.
  for (const char* topic : {"NoSuchTopic", "index2", "GOD_MODE"}) {
    c->Send(std::string("HELPOP ") + topic);
    std::string lower = topic;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(c->ReadLine().value_or(""), ":Solvane 524 amy " + lower + " :No help available on this topic");
    EXPECT_TRUE(c->Quiet());
  }
  auto early = f.Connect();
  early->Send("HELPOP");
  EXPECT_EQ(early->ReadLine().value_or(""), ":Solvane 451 * :You have not registered");
  EXPECT_TRUE(early->Quiet());
}

TEST(Helpop, PageStructures) {
  ServerFixture f;
  auto c = f.Registered("amy");
  ASSERT_TRUE(c);

  auto commands = page(*c, "amy", "HELPOP COMMANDS");
  // Equality with the page size means that nothing follows the last section.
  EXPECT_EQ(checkSections(commands, "*** Solvane Commands ***",
                          {{"Basic Commands:", starts({"JOIN", "PART", "PRIVMSG", "NOTICE", "WHOIS", "MODE", "TOPIC",
                                                       "KICK", "INVITE"}, "  ")},
                           {"Operator Commands:", starts({"OPER", "KILL", "WALLOPS", "REHASH"}, "  ")},
                           {"IRCv3 Commands:", starts({"CAP LS", "MONITOR", "AUTHENTICATE"}, "  ")}}),
            commands.size());

  auto chan = page(*c, "amy", "HELPOP CHANMODES");
  EXPECT_EQ(checkSections(chan, "*** Solvane Channel Modes ***",
                          {{"Basic Modes:", starts({"m", "n", "t", "i", "s", "p", "k", "l"}, "  +")},
                           {"Advanced Modes:",
                            starts({"R", "M", "N", "C", "c", "S", "O", "z", "D", "G", "f", "j"}, "  +")},
                           {"User Levels:", starts({"q", "o", "h", "v"}, "  +")}}),
            chan.size());
  // Keeps the index size() - 2 below from wrapping round on a short page.
  ASSERT_GE(chan.size(), 2u);
  // The levels are listed as q, o, h, v, so the last line but one is the one for +h. Its percent
  // sign must arrive single, not doubled as it would be in a printf format.
  EXPECT_NE(chan[chan.size() - 2].find("(%)"), std::string::npos) << chan[chan.size() - 2];
  EXPECT_EQ(chan[chan.size() - 2].find("%%"), std::string::npos);

  auto user = page(*c, "amy", "HELPOP USERMODES");
  size_t end = checkSections(user, "*** Solvane User Modes ***",
                             {{"Basic Modes:", starts({"i", "w", "s", "o", "r", "x", "z", "B"}, "  +")},
                              {"Solvane Special Modes:", starts({"G", "S"}, "  +")}});
  // Exactly one line is left after the sections, which also makes user[end] a valid index.
  ASSERT_EQ(end + 1, user.size());
  EXPECT_EQ(user[end], "Usage: /MODE yournick +mode");
  // Counting back from the usage line, end - 1 is the empty line, end - 2 is +S and end - 3 is +G.
  EXPECT_NE(user[end - 3].find("(oper only)"), std::string::npos);
  EXPECT_NE(user[end - 2].find("(oper only)"), std::string::npos);

  auto modes = page(*c, "amy", "HELPOP MODES");
  ASSERT_EQ(modes.size(), 6u);
  EXPECT_EQ(modes[3], "");
  EXPECT_EQ(modes[4], "Use /HELPOP USERMODES for user mode help");
  EXPECT_EQ(modes[5], "Use /HELPOP CHANMODES for channel mode help");

  // Bulleted pages: header, separator, introduction, bullets, then the
  // quoted tail.
  struct Bulleted {
    const char* topic;
    // Number of bullets directly after the introduction; those under "Requirements:" belong to the
    // tail.
    size_t bullets;
    std::vector<std::string> tail;
  } bulleted[] = {
      {"GODMODE", 5,
       {"", "Requirements:", "• Must be an IRC operator (/OPER)", "• Operator class needs 'god_mode' permission", "",
        "Usage: /MODE yournick +G"}},
      {"STEALTHMODE", 4,
       {"", "Requirements:", "• Must be an IRC operator (/OPER)", "• Operator class needs 'stealth_mode' permission",
        "", "Usage: /MODE yournick +S"}},
      {"IRCV3", 8, {"", "Usage: /CAP REQ :server-time account-notify"}},
  };
  for (const auto& b : bulleted) {
    auto texts = page(*c, "amy", std::string("HELPOP ") + b.topic);
    // For GODMODE that is 3 + 5 + 6 = 14 lines. The exact size keeps the bullet indexes and the
    // tail's start within the page, so it has to stop the test on failure.
    ASSERT_EQ(texts.size(), 3 + b.bullets + b.tail.size()) << b.topic;
    EXPECT_EQ(texts[1], "");
    EXPECT_NE(texts[2], "");
    for (size_t i = 0; i < b.bullets; ++i) EXPECT_EQ(texts[3 + i].rfind("• ", 0), 0u) << texts[3 + i];
    EXPECT_EQ(std::vector<std::string>(texts.end() - static_cast<long>(b.tail.size()), texts.end()), b.tail);
  }
  // The loop above has already required this page to have 13 lines, with its eight bullets at 3 to
  // 10 in the order of names.
  auto caps = page(*c, "amy", "HELPOP IRCV3");
  const char* names[] = {"server-time", "account-notify", "away-notify", "extended-join",
                         "multi-prefix", "sasl", "message-tags", "echo-message"};
  for (size_t i = 0; i < std::size(names); ++i)
    EXPECT_EQ(caps[3 + i].rfind(std::string("• ") + names[i] + " - ", 0), 0u) << caps[3 + i];

  auto examples = page(*c, "amy", "HELPOP EXAMPLES");
  // Header, separator and four pairs: captions at 2, 4, 6 and 8, each followed by its command at
  // 3, 5, 7 and 9.
  ASSERT_EQ(examples.size(), 10u);
  const char* shown[] = {"  /JOIN #help", "  /MODE #help +m", "  /MODE yournick +G", "  /CAP REQ :server-time message-tags"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(examples[2 + 2 * i].rfind("  ", 0), std::string::npos) << examples[2 + 2 * i];  // a caption
    EXPECT_EQ(examples[3 + 2 * i], shown[i]);
  }
}

TEST(Helpop, OperatorPagesDependOnTheReader) {
  auto cfg = OperTestConfig();
  // Has no Class, for the last check of this test.
  cfg->Opers->push_back({.Name = "noclass", .Password = "pw", .Host = "*@*"});
  ServerFixture f(cfg);
  auto amy = f.Registered("amy");
  ASSERT_TRUE(amy);
  for (const char* topic : {"OPER", "LINKING"}) {
    amy->Send(std::string("HELPOP ") + topic);
    // Wrapping the literal in std::string compares the text; two const char pointers would compare
    // addresses.
    std::string subject = topic == std::string("OPER") ? "oper" : "linking";
    // A refused reader still gets a well-formed answer: the refusal as the 704 line, no 705, and
    // then 706.
    EXPECT_EQ(ReadLines(*amy, 2),
              (std::vector<std::string>{
                  ":Solvane 704 amy " + subject + " :" +
                      (subject == "oper" ? "*** You are not an IRC operator ***" : "*** Operator access required ***"),
                  ":Solvane 706 amy " + subject + " :End of /HELP"}));
    EXPECT_TRUE(amy->Quiet());
  }

  auto boss = f.Registered("boss");
  ASSERT_TRUE(boss);
  ASSERT_TRUE(OperUp(*boss, "boss"));
  auto oper = page(*boss, "boss", "HELPOP OPER");
  size_t end = checkSections(oper, "*** Solvane Operator Help ***",
                             {{"Available operator commands:",
                               starts({"KILL", "WALLOPS", "OPERWALL", "GLOBALNOTICE", "REHASH", "SNOMASK", "CONNECT",
                                       "SQUIT"}, "  ")}});
  ASSERT_EQ(end + 1, oper.size());
  // The page ends with the class of the reader's own operator entry.
  EXPECT_EQ(oper[end], "Your operator class: netadmin");

  auto linking = page(*boss, "boss", "HELPOP LINKING");
  end = checkSections(linking, "*** Solvane Server Linking ***",
                      {{"Server linking commands:", starts({"CONNECT", "SQUIT", "LINKS"}, "  ")}});
  ASSERT_EQ(end + 1, linking.size());
  EXPECT_NE(linking[end].find("linking"), std::string::npos) << linking[end];

  // An entry without a class shows an empty class name.
  ASSERT_TRUE(OperUp(*amy, "amy", "noclass", "pw"));
  // The connection that was refused above now gets the full page, so access follows the operator
  // status at the time of the request.
  oper = page(*amy, "amy", "HELPOP oper");
  ASSERT_FALSE(oper.empty());
  EXPECT_EQ(oper.back(), "Your operator class: ");
}

// HELP is HELPOP under another name: the same lines for every reader.
TEST(Help, IsHelpopUnderAnotherName) {
  auto cfg = OperTestConfig();
  ServerFixture f(cfg);
  auto amy = f.Registered("amy");
  auto boss = f.Registered("boss");
  ASSERT_TRUE(amy && boss);
  ASSERT_TRUE(OperUp(*boss, "boss"));
  struct Case {
    const char* topic;  // "" none
    // "%s" marks the nick's place and is filled in for each reader. The line also tells LinesUntil
    // where the answer ends.
    const char* last;   // the answer's last line, after the nick
  } cases[] = {{"", "706 %s index :End of /HELP"},
               {" Commands", "706 %s commands :End of /HELP"},
               {" oper", "706 %s oper :End of /HELP"},
               {" LINKING", "706 %s linking :End of /HELP"},
               {" NoSuchTopic", "524 %s nosuchtopic :No help available on this topic"}};
  // amy is a plain user and boss an operator, so the oper and LINKING topics are compared both as
  // refusals and as full pages.
  for (auto* reader : {&amy, &boss}) {
    std::string nick = reader == &amy ? "amy" : "boss";
    for (const auto& tc : cases) {
      std::string last = tc.last;
      // Replaces the two characters of "%s": "706 %s index" becomes ":Solvane 706 amy index" for
      // amy.
      last = ":Solvane " + last.replace(last.find("%s"), 2, nick);
      (*reader)->Send(std::string("HELPOP") + tc.topic);
      // The HELPOP answer serves as the expected value, so this test needs no page texts of its
      // own.
      auto helpop = (*reader)->LinesUntil(last);
      (*reader)->Send(std::string("HELP") + tc.topic);
      EXPECT_EQ((*reader)->LinesUntil(last), helpop) << nick << " HELP" << tc.topic;
      // Two empty captures would compare equal, so the reference must have content.
      EXPECT_FALSE(helpop.empty());
      EXPECT_TRUE((*reader)->Quiet()) << tc.topic;
    }
  }
}
