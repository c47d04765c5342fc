/*
 * Checks a configuration record and mends it in place. Validate replaces unusable limits with
 * defaults and returns the text of the first problem it cannot mend, or nothing when the record
 * passes. ApplyStartupLimits is a second step that lowers large values and rejects none; the fuzz
 * test runs the two in that order. A small printable type lets an error message show a whole
 * multi-byte character.
 */
#include <fmt/printf.h>

#include <algorithm>
#include <string_view>

#include "config.h"
#include "util/format.h"
#include "util/text.h"
#include "util/unicode.h"

namespace solvane {
namespace {

// One character of a UTF-8 string as %c prints it: every byte of it, where
// fmt's own %c would keep only one.
struct Character {
  std::string text;
};

}  // namespace

// Stands ahead of the Sprintf call in Validate, because a specialization has to be declared before
// its first use.
template <>
inline constexpr ArgKind kFormatKind<Character> = ArgKind::Character;

}  // namespace solvane

template <>
struct fmt::printf_formatter<solvane::Character> {
  template <typename ParseContext>
  constexpr auto parse(ParseContext& ctx) {
    return ctx.begin();
  }
  template <typename FormatContext>
  auto format(const solvane::Character& c, FormatContext& ctx) const {
    return std::copy(c.text.begin(), c.text.end(), ctx.out());
  }
};

namespace solvane {
namespace {

constexpr int kReplacementCharacter = 0xFFFD;

// Takes the full 64-bit value: narrowed to 16 bits first, 65537 would wrap to 1 and pass.
bool validPort(int64_t port) { return port >= 1 && port <= 65535; }

void defaultWhenNotPositive(int64_t& value, int64_t fallback) {
  if (value <= 0) value = fallback;
}

void lowerTo(int64_t& value, int64_t ceiling) { value = std::min(value, ceiling); }

}  // namespace

// Changes made before a failing check stay in the record. A record that passed passes again
// unchanged, since each default is itself in range.
std::optional<std::string> Config::Validate() {
  if (Server.Name.empty()) return "server name cannot be empty";
  if (Server.Network.empty()) return "network name cannot be empty";
  if (Server.Listen.Host.empty()) Server.Listen.Host = "localhost";
  if (!validPort(Server.Listen.Port)) return Sprintf("invalid port number: %d", Server.Listen.Port);
  if (Server.Listen.EnableSSL && !validPort(Server.Listen.SSLPort)) {
    return Sprintf("invalid SSL port number: %d", Server.Listen.SSLPort);
  }

  defaultWhenNotPositive(Limits.MaxClients, 1000);
  defaultWhenNotPositive(Limits.MaxChannels, 100);
  // A length above the maximum falls back to 30, not to the maximum: 50 stays, 51 becomes 30.
  if (Limits.MaxNickLength < 1 || Limits.MaxNickLength > 50) Limits.MaxNickLength = 30;
  defaultWhenNotPositive(Limits.PingTimeout, 300);
  // Zero would close every connection before it could register.
  defaultWhenNotPositive(Limits.RegistrationTimeout, 60);
  defaultWhenNotPositive(Limits.FloodLines, 10);
  defaultWhenNotPositive(Limits.FloodSeconds, 60);
  defaultWhenNotPositive(Channels.Modes.BanListSize, 100);
  defaultWhenNotPositive(Channels.Modes.ExceptListSize, 100);
  defaultWhenNotPositive(Channels.Modes.InviteListSize, 100);

  for (const auto& name : Items(Channels.AutoJoin)) {
    if (!IsChannelName(name)) return Sprintf("invalid channel name in auto_join: %s", name);
  }

  const std::string& modes = Channels.DefaultModes;
  // DecodeRune moves i forward, so the loop has no step of its own. A plus sign is skipped
  // wherever it stands, and an empty string passes.
  for (size_t i = 0; i < modes.size();) {
    int rune = DecodeRune(modes, i);
    if (rune == '+') continue;
    // The range tests come before the cast: U+016E cut down to a char would be 'n' and pass as a
    // mode.
    if (rune > 0x7F || rune < 0 || std::string_view("mntisp").find(static_cast<char>(rune)) == std::string_view::npos) {
      Character c;
      AppendRune(c.text, rune < 0 ? kReplacementCharacter : rune);
      return Sprintf("invalid default channel mode: %c", c);
    }
  }

  const std::string& founder = Channels.FounderMode;
  if (founder != "q" && founder != "a" && founder != "o" && founder != "h" && founder != "v") {
    return Sprintf("invalid founder_mode '%s', must be one of: q (owner), a (admin), o (operator), h (halfop), v (voice)", founder);
  }

  const auto& opers = Items(Opers);
  for (size_t i = 0; i < opers.size(); ++i) {
    const OperEntry& oper = opers[i];
    if (oper.Name.empty()) return Sprintf("operator %d: name cannot be empty", i);
    if (oper.Password.empty()) return Sprintf("operator %s: password cannot be empty", oper.Name);
    if (oper.Host.empty()) return Sprintf("operator %s: host cannot be empty", oper.Name);
  }
  return std::nullopt;
}

void ApplyStartupLimits(Config& config) {
  lowerTo(config.Limits.MaxClients, 10000);
  lowerTo(config.Limits.MaxChannels, 1000);
  lowerTo(config.Limits.MaxTopicLength, 2048);
  lowerTo(config.Limits.MaxKickLength, 2048);
  if (config.MOTD && config.MOTD->size() > 50) config.MOTD->resize(50);
  // Validate lets an empty mode string through, so the default is filled in here.
  if (config.Channels.DefaultModes.empty()) config.Channels.DefaultModes = "+nt";
}

}  // namespace solvane
