// The dispatcher's gates: registration, operator status and the parameter
// count, each refused with exactly one reply.
#include <gtest/gtest.h>

#include "oper_fixture.h"
#include "server_fixture.h"

using namespace solvane::testing;

namespace {

// Selects which of three long-lived connections sends a case: one that has not registered, the
// plain user bob, or the operator boss.
enum class Sender { Unregistered, User, Operator };

struct GateCase {
  Sender sender;
  const char* line;
  // Without the server prefix, which the test adds. The sender's nick is part of the text, so a
  // row has to name the nick that belongs to its sender.
  const char* reply;  // the one line expected, after ":Solvane "
};

// The "*" fills the place of the nick, because the unregistered connection has none. The bare NICK
// row is refused, so this stays true for all the rows.
const char* const kNotRegistered = "451 * :You have not registered";
// Names bob, so it fits rows with Sender::User. The unregistered KILL row spells out its own text
// with "*".
const char* const kNotOper = "481 bob :Permission Denied- You're not an IRC operator";

// The rows share connections and run in order, so a row must be refused without changing its
// sender's state. Where two gates could refuse a line, the reply shows which one came first: "OPER
// op" from the unregistered connection lacks a parameter but gets 451, and a bare KILL from bob
// gets 481, not 461. "USER a b c :" does have a fourth parameter, but it is empty and is refused
// like a missing one.
const GateCase kCases[] = {
    // Registration comes first, before the parameter count.
    {Sender::Unregistered, "JOIN #a", kNotRegistered},
    {Sender::Unregistered, "JOIN", kNotRegistered},
    {Sender::Unregistered, "PART #a", kNotRegistered},
    {Sender::Unregistered, "NAMES", kNotRegistered},
    {Sender::Unregistered, "PRIVMSG bob :hi", kNotRegistered},
    {Sender::Unregistered, "TAGMSG bob", kNotRegistered},
    {Sender::Unregistered, "WHO", kNotRegistered},
    {Sender::Unregistered, "USERHOST bob", kNotRegistered},
    {Sender::Unregistered, "ISON bob", kNotRegistered},
    {Sender::Unregistered, "TIME", kNotRegistered},
    {Sender::Unregistered, "VERSION", kNotRegistered},
    {Sender::Unregistered, "ADMIN", kNotRegistered},
    {Sender::Unregistered, "INFO", kNotRegistered},
    {Sender::Unregistered, "LUSERS", kNotRegistered},
    {Sender::Unregistered, "WHOIS", kNotRegistered},
    {Sender::Unregistered, "SILENCE", kNotRegistered},
    {Sender::Unregistered, "MONITOR L", kNotRegistered},
    {Sender::Unregistered, "HELPOP", kNotRegistered},
    {Sender::Unregistered, "STATS u", kNotRegistered},
    {Sender::Unregistered, "OPER op secret", kNotRegistered},
    {Sender::Unregistered, "OPER op", kNotRegistered},
    // Commands open before registration still count their parameters.
    {Sender::Unregistered, "NICK", "461 * NICK :Not enough parameters"},
    {Sender::Unregistered, "USER a b c", "461 * USER :Not enough parameters"},
    {Sender::Unregistered, "USER a b c :", "461 * USER :Not enough parameters"},
    {Sender::Unregistered, "AUTHENTICATE", "461 * AUTHENTICATE :Not enough parameters"},
    // A connection that has not registered is no operator.
    {Sender::Unregistered, "KILL bob", "481 * :Permission Denied- You're not an IRC operator"},
    {Sender::User, "JOIN", "461 bob JOIN :Not enough parameters"},
    {Sender::User, "PART", "461 bob PART :Not enough parameters"},
    {Sender::User, "TOPIC", "461 bob TOPIC :Not enough parameters"},
    {Sender::User, "INVITE boss", "461 bob INVITE :Not enough parameters"},
    {Sender::User, "KICK #a", "461 bob KICK :Not enough parameters"},
    {Sender::User, "KNOCK", "461 bob KNOCK :Not enough parameters"},
    {Sender::User, "TAGMSG", "461 bob TAGMSG :Not enough parameters"},
    {Sender::User, "SETNAME", "461 bob SETNAME :Not enough parameters"},
    {Sender::User, "MODE", "461 bob MODE :Not enough parameters"},
    {Sender::User, "WHO", "461 bob WHO :Not enough parameters"},
    {Sender::User, "USERHOST", "461 bob USERHOST :Not enough parameters"},
    {Sender::User, "ISON", "461 bob ISON :Not enough parameters"},
    {Sender::User, "WHOIS", "461 bob WHOIS :Not enough parameters"},
    {Sender::User, "MONITOR", "461 bob MONITOR :Not enough parameters"},
    {Sender::User, "USER a b c", "461 bob USER :Not enough parameters"},
    // The operator check comes before the parameter count.
    {Sender::User, "KILL", kNotOper},
    {Sender::User, "SNOMASK", kNotOper},
    {Sender::User, "GLOBALNOTICE", kNotOper},
    {Sender::User, "WALLOPS hi", kNotOper},
    {Sender::User, "OPERWALL hi", kNotOper},
    {Sender::User, "REHASH", kNotOper},
    {Sender::User, "TRACE", kNotOper},
    {Sender::User, "STATS u", kNotOper},
    {Sender::User, "DIE", kNotOper},
    {Sender::User, "CHGHOST bob", kNotOper},
    {Sender::User, "SVSNICK bob x", kNotOper},
    {Sender::User, "SVSMODE bob", kNotOper},
    {Sender::User, "SAMODE #a +n", kNotOper},
    {Sender::User, "SANICK bob", kNotOper},
    {Sender::User, "SAKICK #a bob", kNotOper},
    {Sender::User, "SAPART bob #a", kNotOper},
    {Sender::User, "SAJOIN bob", kNotOper},
    {Sender::Operator, "KILL", "461 boss KILL :Not enough parameters"},
    {Sender::Operator, "GLOBALNOTICE", "461 boss GLOBALNOTICE :Not enough parameters"},
    {Sender::Operator, "WALLOPS", "461 boss WALLOPS :Not enough parameters"},
    {Sender::Operator, "OPERWALL", "461 boss OPERWALL :Not enough parameters"},
    {Sender::Operator, "CHGHOST bob", "461 boss CHGHOST :Not enough parameters"},
    {Sender::Operator, "SVSNICK bob", "461 boss SVSNICK :Not enough parameters"},
    {Sender::Operator, "SVSMODE bob", "461 boss SVSMODE :Not enough parameters"},
    {Sender::Operator, "SAMODE #a", "461 boss SAMODE :Not enough parameters"},
    {Sender::Operator, "SANICK bob", "461 boss SANICK :Not enough parameters"},
    {Sender::Operator, "SAKICK #a", "461 boss SAKICK :Not enough parameters"},
    {Sender::Operator, "SAPART bob", "461 boss SAPART :Not enough parameters"},
    {Sender::Operator, "SAJOIN bob", "461 boss SAJOIN :Not enough parameters"},
};

}  // namespace

TEST(DispatchGates, EachRefusalIsOneReply) {
  auto cfg = OperTestConfig();
  // Set before the crew is built from this configuration. The unregistered connection alone sends
  // 26 rows and bob 32, each with a barrier on top, and a flood limit that stepped in would
  // replace the expected replies.
  cfg->Limits.FloodLines = 100;  // the table is longer than the default allows
  OperCrew crew(cfg);
  ASSERT_TRUE(crew.ok);
  // No NICK or USER of its own follows, which keeps this connection unregistered for the whole
  // table.
  auto stranger = crew.f.Connect();
  // Takes away whatever the server sends on connecting, which would otherwise count as part of the
  // first row's answer.
  Drain(*stranger);
  for (const GateCase& c : kCases) {
    TestClient& sender = c.sender == Sender::Unregistered ? *stranger : c.sender == Sender::User ? *crew.bob : *crew.boss;
    sender.Send(c.line);
    // Comparing with a vector of one element fails on a missing reply as well as on a second one.
    // For "JOIN" from the unregistered connection it must hold exactly ":Solvane 451 * :You have
    // not registered".
    EXPECT_EQ(sender.Barrier(), std::vector<std::string>{std::string(":Solvane ") + c.reply}) << c.line;
  }
  // Nothing leaked to the bystanders either.
  EXPECT_TRUE(crew.op2->Quiet());
}
