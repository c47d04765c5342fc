/*
 * Tests names byte by byte against fixed ASCII ranges, with no locale calls, and refuses at the
 * first byte outside them.
 */
#include "commands/name_rules.h"

namespace solvane {

bool isValidNickname(std::string_view nick) {
  if (nick.empty() || nick.size() > 30) return false;
  for (size_t i = 0; i < nick.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(nick[i]);
    // 0x41 to 0x7D runs from 'A' to '}', so '~' (0x7E) and bytes above it fail.
    bool special = c >= 0x41 && c <= 0x7D;
    if (i == 0 ? !special : !(special || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool isValidHostname(std::string_view host) {
  if (host.empty() || host.size() > kMaxHostLength || host.front() == ':') return false;
  for (char c : host) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '.' && c != '-' && c != ':' && c != '/' && c != '_') return false;
  }
  return true;
}

}  // namespace solvane
