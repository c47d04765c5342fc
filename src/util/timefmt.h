#pragma once
// The date text of TIME and of WHOIS "signed on": weekday, month, unpadded
// day, hh:mm:ss and year ("Mon Jan 2 15:04:05 2006"), local time, no zone.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace solvane {

// Writes the broken-down time; English names whatever the locale.
std::string FormatDateTime(const std::tm& tm);
// Whole seconds since the Unix epoch, as replies carry times.
inline int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}
// The time point in the server's local time zone.
std::string LocalDateTime(std::chrono::system_clock::time_point t);

}  // namespace solvane
