/*
 * Builds date text from a broken-down time, using its own name tables instead of the C library's
 * locale-dependent ones.
 */
#include "util/timefmt.h"

#include "util/format.h"

namespace solvane {
namespace {

const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Out-of-range fields (a hand-built tm) print as "???" rather than read
// past the tables.
const char* nameAt(const char* const* names, int count, int index) {
  return index >= 0 && index < count ? names[index] : "???";
}

}  // namespace

std::string FormatDateTime(const std::tm& tm) {
  // tm_mon counts from 0 and tm_year from 1900, so tm_mon 0 with tm_year 106 prints "Jan" and
  // 2006.
  return Sprintf("%s %s %d %02d:%02d:%02d %d", nameAt(kWeekdays, 7, tm.tm_wday),
                 nameAt(kMonths, 12, tm.tm_mon), tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                 tm.tm_year + 1900);
}

std::string LocalDateTime(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // Fills the local tm, whereas localtime would return a buffer shared between threads.
  localtime_r(&secs, &tm);
  return FormatDateTime(tm);
}

}  // namespace solvane
