#pragma once
// Client capabilities the server offers, in the order CAP LS lists them.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace solvane {

inline constexpr std::array<std::string_view, 17> kCapabilities = {
    "away-notify",   "chghost", "invite-notify", "multi-prefix",     "userhost-in-names", "server-time",
    "message-tags",  "account-tag", "account-notify", "sasl",        "cap-notify",        "echo-message",
    "extended-join", "setname", "batch",         "labeled-response", "extended-monitor",
};

// Bit of a capability in Client's capability mask, or -1 for an unknown name.
constexpr int CapabilityBit(std::string_view name) {
  for (size_t i = 0; i < kCapabilities.size(); ++i)
    if (kCapabilities[i] == name) return static_cast<int>(i);
  return -1;
}

// The value CAP LS 302 lists after "=" (empty: none).
constexpr std::string_view CapabilityValue(std::string_view name) { return name == "sasl" ? "PLAIN" : ""; }

// Runs of the items joined by the separator, each at most budget bytes
// long (an item longer than the budget stands alone on its line). Never
// empty: no items give one empty run.
std::vector<std::string> PackWords(const std::vector<std::string>& items, size_t budget, char separator = ' ');

}  // namespace solvane
