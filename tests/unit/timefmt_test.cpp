#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "util/timefmt.h"

using namespace solvane;

namespace {

std::tm makeTm(int year, int mon, int mday, int wday, int hour, int min, int sec) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon;
  tm.tm_mday = mday;
  tm.tm_wday = wday;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  return tm;
}

// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace

TEST(FormatDateTime, FieldsAndPadding) {
  struct Case {
    std::tm tm;
    const char* want;
  } cases[] = {
      {makeTm(2006, 0, 2, 1, 15, 4, 5), "Mon Jan 2 15:04:05 2006"},  // day not padded
      {makeTm(2024, 11, 31, 2, 23, 59, 59), "Tue Dec 31 23:59:59 2024"},
      {makeTm(1999, 6, 10, 6, 0, 0, 0), "Sat Jul 10 00:00:00 1999"},  // two-digit time parts
      {makeTm(2030, 1, 28, 0, 9, 8, 7), "Sun Feb 28 09:08:07 2030"},
      {makeTm(2001, 12, 1, 7, 1, 2, 3), "??? ??? 1 01:02:03 2001"},  // out of range names
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.tm), c.want) << c.want;
}

TEST(LocalDateTime, UsesTheLocalTimeZone) {
  auto t = std::chrono::system_clock::from_time_t(1136214245);  // 2006-01-02 15:04:05 UTC
  {
    ScopedTimeZone utc("UTC0");
    EXPECT_EQ(LocalDateTime(t), "Mon Jan 2 15:04:05 2006");
    // Fractions of a second are cut off, not rounded.
    EXPECT_EQ(LocalDateTime(t + std::chrono::milliseconds(999)), "Mon Jan 2 15:04:05 2006");
  }
  {
    ScopedTimeZone east("XYZ-10");  // ten hours east of UTC, past midnight
    EXPECT_EQ(LocalDateTime(t), "Tue Jan 3 01:04:05 2006");
  }
}
