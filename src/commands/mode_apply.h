#pragma once
// The mode rules of MODE, shared with the override commands (SAMODE,
// SVSMODE), which apply a mode string without the privilege checks.
#include <string>
#include <string_view>
#include <vector>

#include "modes.h"
#include "util/text.h"

namespace solvane {

class Client;
class Channel;

// A mask argument of b, e and I as it is stored: nick!user@host completed
// with wildcards. Extended bans ("~...") stay as given, except that the
// parameter of ~q: and ~m: is completed as a plain mask.
std::string expandBanMask(std::string_view mask);

// What a mode string changed: the applied entries ("+o", "-k") in order and
// the arguments of those that took one.
struct AppliedModes {
  std::string entries;  // concatenated: "+o+v-k"
  std::vector<std::string> args;
  bool Empty() const { return entries.empty(); }
  void Add(bool plus, int letter);
  void Add(bool plus, int letter, std::string arg);
  // The entries, then one space and the arguments joined with spaces.
  std::string Text() const;
};

// Applies changes parsed with kChannelModeLetters to the channel (target is
// the channel name as sent), answering sender's failures change by change.
// The caller has done the channel-operator test; override also skips the
// owner and admin tests of q and a.
AppliedModes applyChannelModes(Client& sender, Channel& channel, std::string_view target, const ParsedModes& modes,
                               bool override);

// Applies changes parsed with kUserModeLetters to target's own modes.
// Failures of single letters (unknown ones included, in their place) are
// answered to sender; the god and stealth mode notices go to target.
// override skips the operator and permission tests (G, S, +s).
std::string applyUserModes(Client& sender, Client& target, const ParsedModes& modes, bool override);

// The user branch of MODE (word 1 not a channel name).
void userMode(Client& sender, const Words& w);

}  // namespace solvane
