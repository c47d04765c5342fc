#pragma once
// Numeric reply codes by name.

namespace solvane {

enum Numeric : int {
  RPL_WELCOME = 1,
  RPL_YOURHOST = 2,
  RPL_CREATED = 3,
  RPL_MYINFO = 4,
  RPL_ISUPPORT = 5,
  RPL_UMODEIS = 221,
  RPL_LUSERCLIENT = 251,
  RPL_LUSEROP = 252,
  RPL_LUSERUNKNOWN = 253,
  RPL_LUSERCHANNELS = 254,
  RPL_LUSERME = 255,
  RPL_WHOISHOST = 378,
  RPL_MOTD = 372,
  RPL_MOTDSTART = 375,
  RPL_ENDOFMOTD = 376,
  ERR_UNKNOWNCOMMAND = 421,
  ERR_NONICKNAMEGIVEN = 431,
  ERR_ERRONEUSNICKNAME = 432,
  ERR_NICKNAMEINUSE = 433,
  ERR_NOTREGISTERED = 451,
  ERR_NEEDMOREPARAMS = 461,
  ERR_ALREADYREGISTRED = 462,

  // channels (JOIN, PART, TOPIC, NAMES, LIST, INVITE, KICK, KNOCK)
  // end channels

  // messaging, capabilities, SASL, SILENCE, MONITOR
  // end messaging

  // modes
  // end modes

  // queries and WHOIS
  // end queries

  // operator login, operator and override commands, help
  // end operator
};

}  // namespace solvane
