// NICK, USER, PING, PONG, QUIT and the welcome burst.
#include "channel.h"
#include "client.h"
#include "commands/name_rules.h"
#include "config.h"
#include "modes.h"
#include "numerics.h"
#include "replies.h"
#include "server.h"
#include "util/log.h"
#include "relay.h"

namespace solvane {

// NICK <nick>
void Client::handleNick(const Words& w) {
  std::string nick(w[1]);
  if (!isValidNickname(nick)) {
    SendNumeric(ERR_ERRONEUSNICKNAME, nick + " :Erroneous nickname");
    return;
  }
  auto self = shared_from_this();
  std::string oldNick = Nick();
  if (nick == oldNick) return;  // the same nick in the same case: nothing changes
  std::string oldMask = Prefix();
  if (GetRegistry().ClaimNick(self, nick) != ClaimResult::Ok) {
    SendNumeric(ERR_NICKNAMEINUSE, nick + " :Nickname is already in use");
    return;
  }
  if (IsRegistered()) {
    GetRegistry().RememberNick(*this, oldNick);
    // Every client sharing a channel hears it once: their member lists
    // would otherwise keep the old nick.
    Relay line(this, Sprintf(":%s NICK :%s", oldMask, nick));
    line.SendTo(*this);
    line.ToPeers(*this);
    GetRegistry().sendSnomask('n', Sprintf("Nick change: %s -> %s (%s@%s)", oldNick, nick, User(), Host()));
  }
  checkRegistration();
}

// Longer user and real names are cut to these: every JOIN matches bans
// against nick!user@host, and ~r: bans against the real name.
constexpr size_t kMaxUserLength = 32;
constexpr size_t kMaxRealnameLength = 256;

// USER <user> <mode> <unused> <realname>
void Client::handleUser(const Words& w) {
  if (IsRegistered()) {
    SendNumeric(ERR_ALREADYREGISTRED, ":You may not reregister");
    return;
  }
  // An empty trailing real name ("USER u 0 * :") is a missing one.
  if (w[4].empty()) {
    SendNeedMoreParams(*this, "USER");
    return;
  }
  // Control bytes, '!' and '@' would break or spoof the nick!user@host prefix.
  std::string user;
  for (char ch : w[1]) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '!' || c == '@') continue;
    user.push_back(ch);
  }
  user.resize(TruncateUtf8(user, kMaxUserLength).size());
  SetUser(std::move(user));
  std::string realname = JoinWords(w, 4);
  realname.resize(TruncateUtf8(realname, kMaxRealnameLength).size());
  SetRealname(std::move(realname));
  checkRegistration();
}

void Client::checkRegistration() {
  {
    std::unique_lock lock(mu_);
    if (capNegotiation_ || registered_ || nick_.empty() || user_.empty()) return;
    registered_ = true;
  }
  sendWelcome();
}

namespace {

// The texts of the welcome burst that depend on the configuration alone:
// built once for each configuration (a reload makes a new one) on each
// loop thread, not for every client.
struct WelcomeTexts {
  std::shared_ptr<const Config> config;
  std::string yourHost, myInfo, isupport[3], motdStart;
  std::vector<std::string> motd;
};

const WelcomeTexts& welcomeTexts(const std::shared_ptr<const Config>& cfg) {
  thread_local WelcomeTexts texts;
  if (texts.config == cfg) return texts;
  const auto& s = cfg->Server;
  texts.config = cfg;
  texts.yourHost = Sprintf(":Your host is %s, running version %s", s.Name, s.Version);
  texts.myInfo = Sprintf("%s %s iowsBGSx beIklmnpstqaohv", s.Name, s.Version);
  texts.isupport[0] =
      "PREFIX=(qaohv)~&@%+ CHANTYPES=# CHANMODES=beI,k,l,imnpst NETWORK=" + s.Network + " :are supported by this server";
  texts.isupport[1] = Sprintf("MAXCHANNELS=%d NICKLEN=%d TOPICLEN=%d :are supported by this server",
                              cfg->Limits.MaxChannels, cfg->Limits.MaxNickLength, cfg->Limits.MaxTopicLength);
  texts.isupport[2] = "MODES=" + std::to_string(kModesPerCommand) +
                      " STATUSMSG=~&@%+ EXCEPTS=e INVEX=I CASEMAPPING=rfc1459 CHANNELLEN=32 MONITOR=100 BOT=B :are "
                      "supported by this server";
  texts.motdStart = Sprintf(":- %s Message of the Day -", s.Name);
  texts.motd.clear();
  for (const auto& line : Items(cfg->MOTD)) texts.motd.push_back(Sprintf(":- %s", line));
  return texts;
}

}  // namespace

void Client::sendWelcome() {
  auto cfg = GetConfig();
  const auto& s = cfg->Server;
  const WelcomeTexts& texts = welcomeTexts(cfg);
  SendNumericf(RPL_WELCOME, ":Welcome to %s, %s", s.Network, Prefix());
  SendNumeric(RPL_YOURHOST, texts.yourHost);
  SendNumeric(RPL_CREATED, ":This server was created recently");
  SendNumeric(RPL_MYINFO, texts.myInfo);
  for (const auto& line : texts.isupport) SendNumeric(RPL_ISUPPORT, line);
  std::string modes = GetModes();
  if (modes.empty() || modes.front() != '+') modes = "+" + modes;
  SendNumeric(RPL_UMODEIS, modes);
  std::string nick = Nick();
  std::string host = Host();
  SendNumericf(RPL_WHOISHOST, "%s :is connecting from %s", nick, host);
  auto counts = GetRegistry().GetCounts();
  SendNumericf(RPL_LUSERCLIENT, ":There are %d users and 0 services on 1 servers", counts.clients);
  if (counts.opers > 0) SendNumericf(RPL_LUSEROP, "%d :operator(s) online", counts.opers);
  SendNumeric(RPL_LUSERUNKNOWN, "0 :unknown connection(s)");
  if (counts.channels > 0) SendNumericf(RPL_LUSERCHANNELS, "%d :channels formed", counts.channels);
  SendNumericf(RPL_LUSERME, ":I have %d clients and 0 servers", counts.clients);
  if (!texts.motd.empty()) {
    SendNumeric(RPL_MOTDSTART, texts.motdStart);
    for (const auto& line : texts.motd) SendNumeric(RPL_MOTD, line);
    SendNumeric(RPL_ENDOFMOTD, ":End of /MOTD command");
  } else {
    // Clients take 376 or 422 as the end of the welcome burst.
    SendNumeric(ERR_NOMOTD, ":MOTD File is missing");
  }
  GetRegistry().sendSnomask('c', Sprintf("Client connect: %s (%s@%s)", nick, User(), host));
  GetRegistry().notifyWatchers(nick, true, Prefix());
}

// PING <token>
void Client::handlePing(const Words& w) {
  std::string nick = Nick();
  if (w.size() < 2) {
    Logf("Invalid PING from %s: missing token", nick);
    SendNumeric(ERR_NOORIGIN, ":No origin specified");
    return;
  }
  std::string_view token = w[1];
  Logf("Received PING from client %s with token: %s", nick, token);
  if (token.substr(0, 3) == "LAG") Logf("Handling HexChat LAG ping with token: %s", token);
  auto cfg = GetConfig();
  std::string reply = Sprintf(":%s PONG %s :%s", cfg->Server.Name, cfg->Server.Name, token);
  Logf("Sending PONG to client %s: %s", nick, reply);
  SendMessage(reply);
  TouchPong();
  Logf("Updated ping tracking for client %s", nick);
}

// PONG [token]
void Client::handlePong(const Words& w) {
  TouchPong();
  std::string_view token = w.size() < 2 ? std::string_view("unknown") : w[1];
  Logf("Received PONG from client %s with token: %s", Nick(), token);
}

// QUIT [reason]
void Client::handleQuit(const Words& w) {
  std::string reason = w.size() < 2 ? std::string("Client quit") : JoinWords(w, 1);
  auto self = shared_from_this();
  setQuitReason(reason);
  SendMessage(Sprintf("ERROR :Closing link: (%s@%s) [Quit: %s]", User(), Host(), reason));
  // Closed before the walk: from here no channel can add the client (an
  // operator's SAJOIN on another thread), so the walk leaves it in none.
  Close();
  Relay(this, Sprintf(":%s QUIT :%s", Prefix(), reason)).ToPeers(*this);
  for (const auto& [key, channel] : GetChannels()) GetRegistry().LeaveChannel(channel, self);
  GetRegistry().RemoveClient(self);
}

}  // namespace solvane
