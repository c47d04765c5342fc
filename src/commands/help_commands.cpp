// The per-command help pages.
#include "commands/help_commands.h"

namespace solvane {
namespace {

// Holds one fixed row of help text per command and finds a row by exact name. The rows are built
// at compile time from string literals, so a lookup allocates nothing and needs no locking or
// set-up call first. The lookup walks the rows from the top and hands out a pointer into the table
// itself, not a copy. A row that leaves out the last value gets operOnly false from the struct's
// default: "kick" is open to everyone, while "kill" ends in true. A new command has a page here
// only once a row is added, with its name in lower case.
constexpr CommandHelp kCommands[] = {
    {"admin", "ADMIN", "Show who administers this server"},
    {"authenticate", "AUTHENTICATE <mechanism>", "Log in to an account with SASL (PLAIN)"},
    {"away", "AWAY [text]", "Mark yourself away with a message; without one, back again"},
    {"cap", "CAP LS|LIST|REQ|END", "List, request and end the negotiation of IRCv3 capabilities"},
    {"chghost", "CHGHOST <nick> <host>", "Change the host a user is shown with", true},
    {"connect", "CONNECT <server> <port> [host]", "Dial a configured peer and keep it linked (port 0: its own)",
     true},
    {"die", "DIE", "Shut the server down", true},
    {"globalnotice", "GLOBALNOTICE <text>", "Send a notice to every connection", true},
    {"help", "HELP [topic]", "Show a help page: a topic or a command name (same as HELPOP)"},
    {"helpop", "HELPOP [topic]", "Show a help page: a topic or a command name"},
    {"info", "INFO", "Show information about the server software"},
    {"invite", "INVITE <nick> <#channel>", "Invite a user to a channel"},
    {"ison", "ISON <nick> [nick...]", "Tell which of the nicks are online"},
    {"join", "JOIN <#channel>[,<#channel>] [key[,key]]", "Join channels; JOIN 0 leaves them all"},
    {"kick", "KICK <#channel> <nick> [reason]", "Remove a user from a channel"},
    {"kill", "KILL <nick> [reason]", "Disconnect a user", true},
    {"knock", "KNOCK <#channel> [text]", "Ask the members of an invite-only channel to invite you"},
    {"links", "LINKS", "List this server and its connected links"},
    {"list", "LIST", "List the channels with their member counts and topics"},
    {"lusers", "LUSERS", "Show how many users, operators and channels there are"},
    {"map", "MAP", "Show this server and how many users it has"},
    {"mode", "MODE <target> [modes [arguments]]", "Show or change channel or user modes"},
    {"monitor", "MONITOR <+|-|C|L|S> [nicks]", "Watch nicks come online and go offline"},
    {"motd", "MOTD", "Show the message of the day"},
    {"names", "NAMES [#channel]", "List the members of a channel"},
    {"nick", "NICK <nick>", "Choose or change your nick"},
    {"notice", "NOTICE <target> <text>", "Send a notice (never answered automatically)"},
    {"oper", "OPER <name> <password>", "Log in as an IRC operator"},
    {"operwall", "OPERWALL <text>", "Message every IRC operator", true},
    {"part", "PART <#channel>[,<#channel>] [reason]", "Leave channels"},
    {"ping", "PING <token>", "Ask the server for a PONG with the token"},
    {"pong", "PONG <token>", "Answer the server's PING"},
    {"privmsg", "PRIVMSG <target> <text>", "Send a message to a channel or user"},
    {"quit", "QUIT [reason]", "Leave the server"},
    {"rehash", "REHASH", "Reload the configuration file", true},
    {"rules", "RULES", "Show the server rules"},
    {"sajoin", "SAJOIN <nick> <#channel>", "Make a user join a channel", true},
    {"sakick", "SAKICK <#channel> <nick> [reason]", "Kick a user without channel privileges", true},
    {"samode", "SAMODE <target> <modes> [arguments]", "Change modes without channel privileges", true},
    {"sanick", "SANICK <nick> <newnick>", "Change a user's nick", true},
    {"sapart", "SAPART <nick> <#channel> [reason]", "Make a user leave a channel", true},
    {"setname", "SETNAME <real name>", "Change your real name"},
    {"silence", "SILENCE [[-]mask]", "List, add or remove masks whose messages you do not want"},
    {"snomask", "SNOMASK [+|-letters]", "Show or change your server notice mask", true},
    {"squit", "SQUIT <server> [reason]", "Cut a server link and stop dialling it", true},
    {"stats", "STATS [l|m|o|u]", "Show server statistics", true},
    {"svsmode", "SVSMODE <target> <modes>", "Change modes as a service", true},
    {"svsnick", "SVSNICK <nick> <newnick>", "Change a user's nick as a service", true},
    {"tagmsg", "TAGMSG <target>", "Send message tags without a text"},
    {"time", "TIME", "Show the server's local time"},
    {"topic", "TOPIC <#channel> [topic]", "Show or change a channel topic"},
    {"trace", "TRACE", "List the connections to this server", true},
    {"user", "USER <user> <mode> <unused> <real name>", "Give your user name and real name when connecting"},
    {"userhost", "USERHOST <nick> [nick...]", "Show the user@host of up to five nicks"},
    {"version", "VERSION", "Show the server's version"},
    {"wallops", "WALLOPS <text>", "Message every user with mode +w", true},
    {"who", "WHO <mask|#channel> [o]", "List the users a mask or channel names"},
    {"whois", "WHOIS [server] <nick>", "Show information about a user"},
    {"whowas", "WHOWAS <nick> [count]", "Show who recently used a nick"},
};

}  // namespace

// The name is compared as given, without folding case, so "JOIN" finds nothing while "join" finds
// its row. operOnly plays no part in the search: a row such as "die" is returned like any other,
// and a caller that wants to treat operator commands differently has to read the flag itself. The
// result points into static storage, so it stays valid until the program ends and must not be
// freed.
const CommandHelp* FindCommandHelp(std::string_view name) {
  // The reference matters: with a copy, &c would be the address of a loop variable that is gone
  // after the return. The whole name has to match, so "whois" passes over the "who" row and stops
  // at its own, and "hel" matches neither "help" nor "helpop". The alphabetical order is not used
  // by the search; if a name were listed twice, the upper row would win.
  for (const auto& c : kCommands)
    if (c.name == name) return &c;
  // Reached after every row has been compared, also for an empty name, since no row has one.
  // Callers must test for null before reading a field.
  return nullptr;
}

}  // namespace solvane
