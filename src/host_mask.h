#pragma once
// The form of a user's host shown where hosts are hidden from users.
#include <string>
#include <string_view>

#include "config.h"

namespace solvane {

// nick.<masked suffix>: what a viewer who may not see the real host is shown.
inline std::string MaskedHost(const Config& cfg, std::string_view nick) {
  std::string out(nick);
  out += '.';
  out += cfg.Privacy.MaskedHostSuffix;
  return out;
}

}  // namespace solvane
