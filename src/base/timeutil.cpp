/*
 * Turns system clock times into RFC 3339 UTC text and into millisecond or nanosecond counts since
 * the epoch, keeping no state; the functions for the present moment read the clock anew on each
 * call.
 */
#include "base/timeutil.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace timeutil {

std::string rfc3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  int64_t ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1'000'000'000;
  int64_t frac = ns % 1'000'000'000;
  // Division truncates toward zero, so a time before the epoch leaves a negative remainder;
  // borrowing a second fixes both parts. One nanosecond before it, secs 0 and frac -1 become -1
  // and 999999999, which prints as 23:59:59.999999999 on 1969-12-31.
  if (frac < 0) {
    frac += 1'000'000'000;
    secs -= 1;
  }
  time_t tt = static_cast<time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[80];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                        tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<size_t>(n));
  // A fraction only when it is not zero, in as few of 3, 6 or 9 digits as hold it exactly.
  if (frac != 0) {
    // Zero padding keeps the value right: 5'000'000 ns prints as ".005", not ".5".
    if (frac % 1'000'000 == 0) std::snprintf(buf, sizeof buf, ".%03" PRId64, frac / 1'000'000);
    else if (frac % 1'000 == 0) std::snprintf(buf, sizeof buf, ".%06" PRId64, frac / 1'000);
    else std::snprintf(buf, sizeof buf, ".%09" PRId64, frac);
    out += buf;
  }
  return out + "+00:00";
}

std::string now_rfc3339() { return rfc3339(std::chrono::system_clock::now()); }

int64_t to_ms(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

int64_t now_ms() { return to_ms(std::chrono::system_clock::now()); }

std::string now_nanos_text() {
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A negative count would turn into a huge number in the unsigned cast below.
  if (ns < 0) return "0";
  return std::to_string(static_cast<unsigned long long>(ns));
}

}  // namespace timeutil
