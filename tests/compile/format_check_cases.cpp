// Call sites for the compile-time format check, one case per compiler run
// (CASE): case 0 has formats that fit their arguments at every entry point
// and must compile; every other case has one that does not, and must fail
// with the error naming its reason (format_check.cmake).
#include "util/format.h"
#include "util/log.h"
#if CASE == 0 || CASE == 3
#include "client.h"  // slow to compile: only where SendNumericf is called
#else
namespace solvane {
struct Client {};
}  // namespace solvane
#endif

namespace solvane {

void formatCheckCases(Client& c, const std::string& name, int64_t n, Duration d) {
#if CASE == 0
  (void)Sprintf("%s has %d lines after %v (%.1f%%)", name, n, d, 2.5);
  (void)Sprintf("%c%c %-5s|%05d|%*d|%.3s", 'a', 66, "x", 7, 3, n, std::string_view("abcdef"));
  Logf("%v %v %v %s", true, Error{"x"}, std::error_code(), d);
  c.SendNumericf(401, "%s :No such nick/channel", name);
  Fatalf("%s", name);
#elif CASE == 1
  (void)Sprintf("%d lines", name);
#elif CASE == 2
  Logf("%s and %s", name);
#elif CASE == 3
  c.SendNumericf(401, "%s :No such nick", name, n);
#elif CASE == 4
  Fatalf("%lu", n);
#elif CASE == 5
  (void)Sprintf("after %d", d);
#elif CASE == 6
  (void)Sprintf("%v for %s", c, name);
#endif
}

}  // namespace solvane
