// Every numeric reply as an ordinary IRC parser reads it: free text is one
// last parameter (it carries its colon), and the nick field reads "*" until
// there is a nick.
#include <gtest/gtest.h>

#include <regex>

#include "messaging_support.h"
#include "oper_fixture.h"
#include "util/base64.h"

using namespace solvane;
using namespace solvane::testing;

namespace {

// The parameters of a line, split the way client libraries do: tags and
// source dropped, words at single spaces, ':' opens the last parameter.
std::vector<std::string> parseParams(std::string_view line, std::string& command) {
  // Cuts the next word off the front of the view and moves past one space. With no space left,
  // substr(0, npos) yields the whole rest and the view becomes empty, which ends the loop below.
  // Two spaces in a row yield an empty word, so a doubled separator shows up as an extra
  // parameter.
  auto word = [&] {
    size_t sp = line.find(' ');
    std::string_view w = line.substr(0, sp);
    line = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    return w;
  };
  // Tags come before the source on the wire, so they have to be dropped in this order; the other
  // way round, a tagged line would leave its source to be taken for the command.
  if (line.starts_with('@')) word();
  if (line.starts_with(':')) word();
  command = std::string(word());
  std::vector<std::string> params;
  // For ":Solvane 401 bob nobody :No such nick" the command is 401 and the loop gives "bob",
  // "nobody", "No such nick". Were the last colon missing, the same text would split into five
  // parameters instead of three.
  while (!line.empty()) {
    // A colon counts only at the start of a word; inside one it is ordinary text. A lone ":" gives
    // an empty last parameter, which patterns such as ".*" accept.
    if (line.front() == ':') {
      params.emplace_back(line.substr(1));
      break;
    }
    params.emplace_back(word());
  }
  return params;
}

// One step of the conversation: what a client sends and the numeric it must then see. A row with
// an empty line reads on in the replies to an earlier row of the same client, so the rows depend
// on their order.
struct Row {
  // Not owned; the client must outlive the table.
  TestClient* who;
  std::string line;  // sent first unless empty; "\r\n" separates several
  const char* code;
  // Each pattern has to match its whole parameter, so literal characters like * + . ( ) are
  // escaped: the missing nick is written "\\*".
  std::vector<std::string> params;  // regex for each parameter
};

// The ASSERTs here return from this function only, so a failed row does not keep the following
// rows from running.
void check(const Row& r) {
  SCOPED_TRACE(r.line + " -> " + r.code);
  if (!r.line.empty()) r.who->Send(r.line);
  // Waits for this numeric in particular, so lines that come before it, such as the JOIN echo
  // ahead of 353, need no row of their own. An empty result means it did not arrive.
  std::string line = r.who->Expect(std::string(":Solvane ") + r.code + " .*");
  ASSERT_NE(line, "") << "no " << r.code;
  std::string command;
  auto params = parseParams(line, command);
  EXPECT_EQ(command, r.code);
  // Must stop here on a mismatch: the loop indexes both vectors by the parsed count. It is also
  // the test that catches free text sent without its colon, since that splits into too many
  // parameters.
  ASSERT_EQ(params.size(), r.params.size()) << line;
  for (size_t i = 0; i < params.size(); ++i)
    EXPECT_TRUE(std::regex_match(params[i], std::regex(r.params[i]))) << "parameter " << i << " of " << line;
}

}  // namespace

TEST(NumericFormat, EveryReplyParsesIntoItsParameters) {
  auto cfg = OperTestConfig();
  // Gives the AUTHENTICATE rows an account to log in to, so that 900 and 903 can be reached. It
  // has to be in the config before the server is built from it.
  cfg->SASL = SASLConfig{std::vector<SASLAccount>{{"alice", "secret"}}};
  OperCrew crew(cfg);
  // The two pointers below are dereferenced by the rows, so nothing may go on without a complete
  // crew.
  ASSERT_TRUE(crew.ok);
  TestClient* bob = crew.bob.get();
  TestClient* boss = crew.boss.get();
  // Both of its NICK attempts are refused, one for a nick in use and one for a malformed nick, so
  // this connection stays without a nick and its replies keep showing "*".
  auto anon = crew.f.Connect();
  // Stays silent until its own row sends NICK and USER; the rows after that walk through the
  // welcome burst.
  auto fresh = crew.f.Connect();
  // The length is given because the string starts with a NUL and a plain literal would end there:
  // 1 + 5 + 1 + 6 = 13 bytes.
  const std::string plain = EncodeBase64(std::string("\0alice\0secret", 13));
  const std::string text = "[^ ].*";  // free text: one parameter, spaces inside
  // The rows build on each other. LIST expects one user and the topic bob has just set, so boss
  // joins #t only afterwards; 301 needs bob to be away, hence its place between the two AWAY rows;
  // MONITOR L lists what the two rows before it added, in either order. The doubled spaces in "two
  // words" and "out  now" show that free text comes back unchanged.
  const Row rows[] = {
      // Before NICK.
      {anon.get(), "JOIN #x", "451", {"\\*", "You have not registered"}},
      {anon.get(), "FOO", "421", {"\\*", "FOO", "Unknown command"}},
      {anon.get(), "NICK", "461", {"\\*", "NICK", "Not enough parameters"}},
      {anon.get(), "NICK boss", "433", {"\\*", "boss", "Nickname is already in use"}},
      {anon.get(), "NICK 9x", "432", {"\\*", "9x", "Erroneous nickname"}},
      {anon.get(), "AUTHENTICATE EXTERNAL", "908", {"\\*", "PLAIN", "are available SASL mechanisms"}},
      {anon.get(), "AUTHENTICATE PLAIN\r\nAUTHENTICATE *", "906", {"\\*", "SASL authentication aborted"}},
      {anon.get(), "AUTHENTICATE PLAIN\r\nAUTHENTICATE !!!!", "904", {"\\*", "SASL authentication failed"}},
      {anon.get(), "AUTHENTICATE PLAIN\r\nAUTHENTICATE " + plain, "900", {"\\*", "\\S+", "alice", "You are now logged in as alice"}},
      {anon.get(), "", "903", {"\\*", "SASL authentication successful"}},
      {anon.get(), "KILL bob", "481", {"\\*", text}},
      // The welcome burst.
      {fresh.get(), "NICK fresh\r\nUSER u 0 * :Real  Name", "001", {"fresh", "Welcome to Veldara, fresh!u@127\\.0\\.0\\.1"}},
      {fresh.get(), "", "002", {"fresh", "Your host is Solvane, running version \\S+"}},
      {fresh.get(), "", "003", {"fresh", "This server was created .+"}},
      {fresh.get(), "", "004", {"fresh", "Solvane", "\\S+", "[a-zA-Z]+", "[a-zA-Z]+"}},
      {fresh.get(), "", "005", {"fresh", "PREFIX=\\S+", "CHANTYPES=#", "\\S+", "\\S+", "are supported by this server"}},
      {fresh.get(), "", "221", {"fresh", "\\+\\w*"}},
      {fresh.get(), "", "378", {"fresh", "fresh", "is connecting from 127\\.0\\.0\\.1"}},
      {fresh.get(), "", "251", {"fresh", "There are \\d+ users and 0 services on 1 servers"}},
      {fresh.get(), "", "252", {"fresh", "\\d+", "operator\\(s\\) online"}},
      {fresh.get(), "", "253", {"fresh", "\\d+", "unknown connection\\(s\\)"}},
      {fresh.get(), "", "255", {"fresh", "I have \\d+ clients and 0 servers"}},
      {fresh.get(), "", "375", {"fresh", "- Solvane Message of the Day -"}},
      {fresh.get(), "", "372", {"fresh", "- Welcome to Solvane!"}},
      {fresh.get(), "", "376", {"fresh", "End of /MOTD command"}},
      // Queries.
      {bob, "MOTD", "375", {"bob", "- Solvane Message of the day - "}},
      {bob, "", "372", {"bob", "- .+"}},
      {bob, "", "376", {"bob", "End of MOTD command"}},
      {bob, "LUSERS", "251", {"bob", "There are \\d+ users and \\d+ invisible on 1 servers"}},
      {bob, "", "252", {"bob", "\\d+", "operator\\(s\\) online"}},
      {bob, "", "255", {"bob", "I have \\d+ clients and 1 servers"}},
      {bob, "TIME", "391", {"bob", "Solvane", text}},
      {bob, "VERSION", "351", {"bob", "Solvane-\\S+", "Solvane", text}},
      {bob, "ADMIN", "256", {"bob", "Solvane", "Administrative info"}},
      {bob, "", "257", {"bob", text}},
      {bob, "", "258", {"bob", text}},
      {bob, "", "259", {"bob", ".*"}},
      {bob, "INFO", "371", {"bob", ".*"}},
      {bob, "", "374", {"bob", "End of /INFO list"}},
      {bob, "MAP", "006", {"bob", "Solvane \\(Users: \\d+\\)"}},
      {bob, "", "007", {"bob", "End of MAP"}},
      {bob, "USERHOST bob", "302", {"bob", "bob=\\+user@127\\.0\\.0\\.1"}},
      {bob, "ISON bob nobody boss", "303", {"bob", "bob boss"}},
      {bob, "WHOIS boss", "311", {"bob", "boss", "user", "127\\.0\\.0\\.1", "\\*", "Real Name"}},
      {bob, "", "312", {"bob", "boss", "Solvane", ".*"}},
      {bob, "", "313", {"bob", "boss", "is an IRC operator.*"}},
      {bob, "", "318", {"bob", "boss", "End of /WHOIS list"}},
      {bob, "WHOIS nobody", "401", {"bob", "nobody", "No such nick"}},
      // Channels.
      {bob, "JOIN #t", "353", {"bob", "=", "#t", "[~&@%+]*bob"}},
      {bob, "", "366", {"bob", "#t", "End of /NAMES list"}},
      {bob, "TOPIC #t", "331", {"bob", "#t", "No topic is set"}},
      {bob, "TOPIC #t :two  words\r\nTOPIC #t", "332", {"bob", "#t", "two  words"}},
      {bob, "LIST", "321", {"bob", "Channel", "Users  Name"}},
      {bob, "", "322", {"bob", "#t", "1", "two  words"}},
      {bob, "", "323", {"bob", "End of /LIST"}},
      {bob, "WHO #t", "352", {"bob", "#t", "user", "127\\.0\\.0\\.1", "Solvane", "bob", "H\\S*", "0 Real Name"}},
      {bob, "", "315", {"bob", "#t", "End of /WHO list"}},
      {bob, "INVITE boss #t", "341", {"bob", "boss", "#t"}},
      {bob, "KNOCK #t", "713", {"bob", "#t", "You are already on that channel"}},
      {bob, "MODE #t", "324", {"bob", "#t", "\\+\\w*"}},
      {bob, "MODE #t b", "368", {"bob", "#t", "End of channel ban list"}},
      {bob, "MODE #t e", "349", {"bob", "#t", "End of channel exception list"}},
      {bob, "MODE #t I", "347", {"bob", "#t", "End of channel invite list"}},
      {bob, "PRIVMSG #nochan :x", "403", {"bob", "#nochan", "No such channel"}},
      {bob, "PART #elsewhere", "442", {"bob", "#elsewhere", "You're not on that channel"}},
      {boss, "TOPIC #t :x", "442", {"boss", "#t", "You're not on that channel"}},
      {boss, "JOIN #t\r\nTOPIC #t :x\r\nMODE #t +t\r\nKICK #t bob", "482", {"boss", "#t", "You're not channel operator"}},
      {bob, "KICK #t nobody", "401", {"bob", "nobody", "No such nick/channel"}},
      // Messaging and user modes.
      {bob, "PRIVMSG", "411", {"bob", "No recipient given \\(PRIVMSG\\)"}},
      {bob, "PRIVMSG bob", "412", {"bob", "No text to send"}},
      {bob, "AWAY :out  now", "306", {"bob", "You have been marked as being away"}},
      {boss, "PRIVMSG bob :hi", "301", {"boss", "bob", "out  now"}},
      {bob, "AWAY", "305", {"bob", "You are no longer marked as being away"}},
      {bob, "MODE bob", "221", {"bob", "\\+\\w*"}},
      {bob, "MODE boss +i", "502", {"bob", "Cannot change mode for other users"}},
      {bob, "SILENCE", "272", {"bob", "End of Silence list"}},
      {bob, "MONITOR + boss", "730", {"bob", "boss\\S*"}},
      {bob, "MONITOR + nobody", "731", {"bob", "nobody"}},
      {bob, "MONITOR L", "732", {"bob", "boss,nobody|nobody,boss"}},
      {bob, "", "733", {"bob", "End of MONITOR list"}},
      {bob, "USER a b c d", "462", {"bob", "You may not reregister"}},
      {bob, "OPER op wrong", "464", {"bob", "Password incorrect"}},
      // Operators.
      {boss, "SNOMASK", "008", {"boss", "\\+\\w*", "Server notice mask"}},
      {boss, "STATS u", "242", {"boss", "Server Up \\d+ days \\d+:\\d\\d:\\d\\d"}},
      {boss, "", "219", {"boss", "u", "End of /STATS report"}},
      {boss, "TRACE", "200", {"boss", "Link", "\\S+", "Solvane", "Solvane"}},
      {boss, "", "262", {"boss", "Solvane", "End of TRACE with \\d+ clients"}},
      {boss, "KILL op2", "483", {"boss", "You can't kill other operators"}},
  };
  // Runs in table order on one shared server. When a row that sends a command fails, look at it
  // first, as the empty-line rows after it may fail as a result.
  for (const auto& r : rows) check(r);
}
