// HELPOP and HELP: built-in help pages chosen by a topic word.
#include <initializer_list>

#include "client.h"
#include "numerics.h"
#include "replies.h"
#include "server.h"
#include "util/unicode.h"

namespace solvane {
namespace {

using Page = std::initializer_list<std::string_view>;

// Where a page goes: 704 for the first line, 705 for the others (an empty
// text is a separator line), 706 to end, each naming the subject as
// current clients expect.
struct HelpOut {
  // A reference, so this object must not outlive the client; handleHelpop builds it on its stack
  // and drops it when the command ends.
  Client& client;
  // The lower-cased topic word as the user gave it, not the page's main name: "HELPOP God" answers
  // with "god" in each numeric although the page is the one for "godmode". It is a copy of its
  // own, so the caller may go on using its string.
  std::string subject;
  // False until the first line has gone out. A fresh object is needed for each reply, or the next
  // page would open with the 705 numeric.
  bool started = false;

  // Callers need not mark the first line themselves: whatever text comes first opens the reply,
  // whether it is a fixed title or a refusal.
  void line(std::string_view text) {
    // The text is an argument and not the format, so a percent sign in a page, as in
    // "Half-operator (%)", goes out as it stands.
    client.SendNumericf(started ? RPL_HELPLINE : RPL_HELPSTART, "%s :%s", subject, text);
    started = true;
  }
  // This does not look at the started flag, so a page must send at least one line first; otherwise
  // the client gets an end with no start.
  void end() { client.SendNumericf(RPL_HELPEND, "%s :End of /HELP", subject); }
  bool IsOper() const { return client.IsOper(); }
};

// Leaves the reply open, so a page can add lines made at run time before it calls endPage. The
// views in the list point at string literals or at strings that live through the call.
void sendLines(HelpOut& out, Page lines) {
  for (std::string_view text : lines) out.line(text);
}

void endPage(HelpOut& out) { out.end(); }

// Sends a whole reply, from start to end numeric. Call it once per HelpOut: a second call would
// send 705 lines after the 706 that closed the first page.
void sendPage(HelpOut& out, Page lines) {
  sendLines(out, lines);
  endPage(out);
}

// Reached by "index", by "help" and by a bare HELPOP, which handleHelpop turns into "index".
void sendHelpIndex(HelpOut& c) {
  // The 14 entries become one 704, thirteen 705 and then the 706 from endPage. The topic words are
  // typed by hand: each must equal a word in kTopics once lower-cased, so a renamed or new topic
  // needs a change in both places.
  sendPage(c, {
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
              });
}

// Fixed text shown to everyone, the operator section included; only the "oper" and "linking" pages
// test the caller's status.
void sendHelpCommands(HelpOut& c) {
  sendPage(c, {
                  "*** Solvane Commands ***",
                  "",
                  "Basic Commands:",
                  "  JOIN <#channel> [key]       - Join a channel",
                  "  PART <#channel> [reason]    - Leave a channel",
                  "  PRIVMSG <target> <text>     - Send a message to a channel or user",
                  "  NOTICE <target> <text>      - Send a notice (never answered automatically)",
                  "  WHOIS <nick>                - Show information about a user",
                  "  MODE <target> [modes]       - Show or change channel or user modes",
                  "  TOPIC <#channel> [topic]    - Show or change a channel topic",
                  "  KICK <#channel> <nick> [why] - Remove a user from a channel",
                  "  INVITE <nick> <#channel>    - Invite a user to a channel",
                  "",
                  "Operator Commands:",
                  "  OPER <name> <password>      - Log in as an IRC operator",
                  "  KILL <nick> [reason]        - Disconnect a user",
                  "  WALLOPS <text>              - Message every user with mode +w",
                  "  REHASH                      - Reload the configuration file",
                  "",
                  "IRCv3 Commands:",
                  "  CAP LS                      - List the capabilities this server offers",
                  "  MONITOR <+|-|C|L|S> [nicks] - Watch nicks come online and go offline",
                  "  AUTHENTICATE <mechanism>    - Log in to an account with SASL",
              });
}

// The text is not built from the mode handling, so a change in what a mode does has to be carried
// over here by hand. The +k, +l and +i lines describe the same limits that a JOIN reports through
// its refusal numerics.
void sendHelpChannelModes(HelpOut& c) {
  sendPage(c, {
                  "*** Solvane Channel Modes ***",
                  "",
                  "Basic Modes:",
                  "  +m - Moderated: only owners, operators, half-operators and voiced members speak",
                  "  +n - No external messages (non-members can never speak in a channel here)",
                  "  +t - Only owners, operators and half-operators may change the topic",
                  "  +i - Invite only: joining needs an INVITE",
                  "  +s - Secret: marked @ in names lists; WHOIS may leave it out",
                  "  +p - Private: marked * in names lists; WHOIS may leave it out",
                  "  +k <key> - A key is needed to join",
                  "  +l <count> - At most this many members",
                  "",
                  "Advanced Modes:",
                  "  +R - Registered users only (recorded and shown by MODE)",
                  "  +M - Only registered users may speak (recorded and shown by MODE)",
                  "  +N - No nick changes (recorded and shown by MODE)",
                  "  +C - No CTCP (recorded and shown by MODE)",
                  "  +c - No colour codes (recorded and shown by MODE)",
                  "  +S - Strip colour codes (recorded and shown by MODE)",
                  "  +O - IRC operators only (recorded and shown by MODE)",
                  "  +z - TLS users only (recorded and shown by MODE)",
                  "  +D - Delayed join (recorded and shown by MODE)",
                  "  +G - Word filter (recorded and shown by MODE)",
                  "  +f <settings> - Flood settings (recorded and shown by MODE)",
                  "  +j <settings> - Join throttle (recorded and shown by MODE)",
                  "",
                  "User Levels:",
                  "  +q <nick> - Channel owner (~)",
                  "  +o <nick> - Channel operator (@)",
                  "  +h <nick> - Half-operator (%)",
                  "  +v <nick> - Voice (+)",
              });
}

void sendHelpUserModes(HelpOut& c) {
  sendPage(c, {
                  "*** Solvane User Modes ***",
                  "",
                  "Basic Modes:",
                  "  +i - Invisible: counted apart by LUSERS",
                  "  +w - Receive WALLOPS messages",
                  "  +s - Server notices flag (IRC operators only to set)",
                  "  +o - IRC operator (set by /OPER; remove it with -o)",
                  "  +r - Registered nick flag (MODE cannot set it)",
                  "  +x - Host masking flag (masking itself follows the server settings)",
                  "  +z - Connected over TLS (set by the server)",
                  "  +B - Bot flag, shown with your modes",
                  "",
                  "Solvane Special Modes:",
                  "  +G - God Mode (oper only): see /HELPOP GODMODE",
                  "  +S - Stealth Mode (oper only): see /HELPOP STEALTHMODE",
                  "",
                  "Usage: /MODE yournick +mode",
              });
}

// A signpost for the word "modes", which the index does not list; it names the two topics that
// hold the real text.
void sendHelpModes(HelpOut& c) {
  sendPage(c, {
                  "*** Solvane Modes ***",
                  "",
                  "Solvane has user modes, set on yourself, and channel modes, set on a channel.",
                  "",
                  "Use /HELPOP USERMODES for user mode help",
                  "Use /HELPOP CHANMODES for channel mode help",
              });
}

// The one page with a line made at run time, which is why it is put together from sendLines, line
// and endPage instead of a single sendPage.
void sendHelpOper(HelpOut& c) {
  // A refusal is still a complete page, with its 704 and 706, so the client sees the query end.
  // sendTopic reports it as found, and no "not found" numeric follows.
  if (!c.IsOper()) {
    sendPage(c, {"*** You are not an IRC operator ***"});
    return;
  }
  // The empty last entry separates the command list from the operator class line that is added
  // next.
  sendLines(c, {
                   "*** Solvane Operator Help ***",
                   "",
                   "Available operator commands:",
                   "  KILL <nick> [reason]         - Disconnect a user",
                   "  WALLOPS <text>               - Message every user with mode +w",
                   "  OPERWALL <text>              - Message every IRC operator",
                   "  GLOBALNOTICE <text>          - Notice to every connection",
                   "  REHASH                       - Reload the configuration file",
                   "  SNOMASK [+|-letters]         - Show or change your server notice mask",
                   "  CONNECT <server> <port> [host] - Dial a configured peer (port 0: its own)",
                   "  SQUIT <server> [reason]      - Cut a server link",
                   "",
               });
  // Must come before endPage, or it would arrive after the end numeric. The formatted string is a
  // temporary that lasts until line returns, which is long enough because line keeps no view of
  // it.
  c.line(Sprintf("Your operator class: %s", c.client.OperClass()));
  // sendLines does not close the reply, so this call is needed to send the 706.
  endPage(c);
}

// Open to all users. The bullets on joins and kicks mirror code elsewhere: joinOne passes God Mode
// on as the bypass and notifies mask "o", and handleKick refuses such a target. Change the text
// along with them.
void sendHelpGodMode(HelpOut& c) {
  sendPage(c, {
                  "*** Solvane God Mode (+G) ***",
                  "",
                  "God Mode lets an IRC operator override channel restrictions; operators with notice mask +o see each use:",
                  "• Joins past a key (+k), a full limit (+l), invite only (+i) and bans (+b)",
                  "• Sets channel modes without holding operator privileges there",
                  "• Cannot be kicked with KICK (SAKICK still applies)",
                  "• Bans never keep you out",
                  "• Joins invite-only channels without an invitation",
                  "",
                  "Requirements:",
                  "• Must be an IRC operator (/OPER)",
                  "• Operator class needs 'god_mode' permission",
                  "",
                  "Usage: /MODE yournick +G",
              });
}

// The NAMES bullet rests on sendNames, which skips each member whose IsVisibleTo is false for the
// asking client.
void sendHelpStealthMode(HelpOut& c) {
  sendPage(c, {
                  "*** Solvane Stealth Mode (+S) ***",
                  "",
                  "Stealth Mode hides an IRC operator from ordinary users' listings:",
                  "• Hidden from WHO",
                  "• Hidden from NAMES",
                  "• WHOIS is not restricted: anyone who knows your nick still finds you",
                  "• Still visible to IRC operators",
                  "",
                  "Requirements:",
                  "• Must be an IRC operator (/OPER)",
                  "• Operator class needs 'stealth_mode' permission",
                  "",
                  "Usage: /MODE yournick +S",
              });
}

// Written by hand and not generated from kCapabilities, so a capability added there appears in CAP
// LS but not here until this list is edited.
void sendHelpIRCv3(HelpOut& c) {
  sendPage(c, {
                  "*** Solvane IRCv3 Support ***",
                  "",
                  "Capabilities, and what each one does on Solvane:",
                  "• server-time - Every relayed line carries the time the server saw it",
                  "• account-notify - ACCOUNT lines when someone you share a channel with logs in",
                  "• away-notify - AWAY lines when someone you share a channel with goes away or comes back",
                  "• extended-join - JOIN lines show the account and real name",
                  "• multi-prefix - Names lists show every rank symbol of a member",
                  "• sasl - AUTHENTICATE PLAIN logs in to an account (offered as sasl=PLAIN)",
                  "• message-tags - Message ids, client-only tags and TAGMSG",
                  "• echo-message - Your own messages come back to you as others see them",
                  "",
                  "Usage: /CAP REQ :server-time account-notify",
              });
}

// Operators only, with the same kind of refusal as the "oper" page: one line and a proper end.
void sendHelpLinking(HelpOut& c) {
  if (!c.IsOper()) {
    sendPage(c, {"*** Operator access required ***"});
    // Without this return the refusal would be followed by the full page, under a reply that has
    // already ended.
    return;
  }
  sendPage(c, {
                  "*** Solvane Server Linking ***",
                  "",
                  "Server linking commands:",
                  "  CONNECT <server> <port> [host] - Dial a configured peer and keep it linked (port 0: its own)",
                  "  SQUIT <server> [reason]      - Cut a link and stop dialling it",
                  "  LINKS                        - List this server and its connected links",
                  "",
                  "Servers to link with must first be configured in the linking section of the configuration file.",
              });
}

void sendHelpExamples(HelpOut& c) {
  sendPage(c, {
                  "*** Solvane Usage Examples ***",
                  "",
                  "Join a channel:",
                  "  /JOIN #help",
                  "Make a channel moderated:",
                  "  /MODE #help +m",
                  "Enable God Mode (operators only):",
                  "  /MODE yournick +G",
                  "Request IRCv3 capabilities:",
                  "  /CAP REQ :server-time message-tags",
              });
}

struct Topic {
  // Must be lower case, since the typed word is lower-cased before the comparison; an entry such
  // as "Oper" could never match.
  std::string_view word;
  // Each page function sends its entire reply, end numeric included, so the caller adds nothing
  // after it.
  void (*send)(HelpOut&);
};

// Several words may share a page, as "god" and "godmode" do. The words are distinct, so the order
// of the entries does not matter. A page function without an entry here cannot be reached by a
// topic word.
constexpr Topic kTopics[] = {
    {"index", sendHelpIndex},         {"help", sendHelpIndex},
    {"commands", sendHelpCommands},   {"chanmodes", sendHelpChannelModes},
    {"usermodes", sendHelpUserModes}, {"modes", sendHelpModes},
    {"oper", sendHelpOper},           {"god", sendHelpGodMode},
    {"godmode", sendHelpGodMode},     {"stealth", sendHelpStealthMode},
    {"stealthmode", sendHelpStealthMode}, {"ircv3", sendHelpIRCv3},
    {"linking", sendHelpLinking},     {"examples", sendHelpExamples},
};

// The page for the topic word, or false when there is none.
bool sendTopic(HelpOut& out, std::string_view topic) {
  for (const auto& t : kTopics) {
    // Only the whole word matches: "chanmodes" finds its page, "chan" does not.
    if (t.word == topic) {
      t.send(out);
      return true;
    }
  }
  // Nothing has been sent at this point, so the caller is free to answer with an error.
  return false;
}

}  // namespace

// HELPOP [topic], and HELP [topic] alike
void Client::handleHelpop(const Words& w) {
  // Words after the topic are ignored: "HELPOP GodMode please" looks up "godmode".
  std::string topic = w.size() > 1 ? ToLower(w[1]) : std::string("index");
  HelpOut out{*this, topic};
  // The error is sent directly and not through out, so no 704 or 706 surrounds it. It echoes the
  // lower-cased word.
  if (!sendTopic(out, topic)) SendNumericf(ERR_HELPNOTFOUND, "%s :No help available on this topic", topic);
}

}  // namespace solvane
