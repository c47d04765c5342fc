#pragma once
// Client capabilities the server offers, in the order CAP LS lists them.
#include <array>
#include <string_view>

namespace solvane {

inline constexpr std::array<std::string_view, 10> kCapabilities = {
    "away-notify",  "chghost",      "invite-notify", "multi-prefix",   "userhost-in-names",
    "server-time",  "message-tags", "account-tag",   "account-notify", "sasl",
};

// Bit of a capability in Client's capability mask, or -1 for an unknown name.
constexpr int CapabilityBit(std::string_view name) {
  for (size_t i = 0; i < kCapabilities.size(); ++i)
    if (kCapabilities[i] == name) return static_cast<int>(i);
  return -1;
}

}  // namespace solvane
