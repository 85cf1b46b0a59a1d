/*
 * Parses cron text into bit masks, finds the next time a schedule fires in the local time zone,
 * and reads RFC 3339 timestamps. parse_user_cron puts a seconds field in front of the user's text
 * and parse_cron turns each field into flags and then a mask, with bit n standing for value n.
 * next_after searches those masks in wall-clock terms and converts only a full match to an
 * instant, so that changes of the clocks are dealt with in one place, instant_after. check_fires
 * runs the same search to refuse schedules with no time left.
 */
#include "automations/cron.h"

#include <bit>
#include <cctype>
#include <ctime>
#include <vector>

#include "base/text.h"

namespace automations {

namespace {

using Fail = std::unexpected<std::string>;
using sys_clock = std::chrono::system_clock;

constexpr const char* kMonthNames[] = {"january", "february", "march",     "april",   "may",      "june",
                                       "july",    "august",   "september", "october", "november", "december"};
constexpr const char* kDayNames[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

struct FieldSpec {
  const char* what;
  int min;
  int max;
  const char* const* names;  // names[i] is value names_base + i
  int name_count;
  int names_base;
};

const FieldSpec kSeconds{"seconds", 0, 59, nullptr, 0, 0};
const FieldSpec kMinutes{"minutes", 0, 59, nullptr, 0, 0};
const FieldSpec kHours{"hours", 0, 23, nullptr, 0, 0};
const FieldSpec kDays{"day of month", 1, 31, nullptr, 0, 0};
const FieldSpec kMonths{"month", 1, 12, kMonthNames, 12, 1};
// Accepts 0 to 7 because both ends mean Sunday; parse_cron folds 7 into 0 afterwards. That lets
// "5-7" mean Friday to Sunday.
const FieldSpec kWeekdays{"day of week", 0, 7, kDayNames, 7, 0};
const FieldSpec kYears{"year", kCronMinYear, kCronMaxYear, nullptr, 0, 0};

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A token that starts with a digit must be a number; any other must be a name, in full or its
// first three letters, in either case. For weekdays "Mon" and "monday" give 1, while "mond" is
// refused.
std::expected<int, std::string> parse_value(const FieldSpec& f, std::string_view tok) {
  if (tok.empty()) return Fail(std::string(f.what) + ": missing value");
  if (std::isdigit(static_cast<unsigned char>(tok[0]))) {
    long v = 0;
    for (char c : tok) {
      if (!std::isdigit(static_cast<unsigned char>(c)))
        return Fail(std::string(f.what) + ": malformed value `" + std::string(tok) + "`");
      v = v * 10 + (c - '0');
      // Already beyond every field's maximum, so stopping here keeps a long run of digits from
      // overflowing and still ends in the range error.
      if (v > 100000) break;
    }
    if (v < f.min || v > f.max)
      return Fail(std::string(f.what) + ": value " + std::string(tok) + " out of range " + std::to_string(f.min) + "-" +
                  std::to_string(f.max));
    return static_cast<int>(v);
  }
  if (f.names) {
    std::string l = lower(tok);
    for (int i = 0; i < f.name_count; ++i) {
      std::string_view full = f.names[i];
      if (l == full || (l.size() == 3 && full.substr(0, 3) == l)) return f.names_base + i;
    }
  }
  return Fail(std::string(f.what) + ": unknown value `" + std::string(tok) + "`");
}

// The values one field names, as a list of flags indexed by value.
std::expected<std::vector<bool>, std::string> parse_field(const FieldSpec& f, std::string_view field) {
  // One entry more than the maximum, so that a value is its own index; entries below the minimum
  // stay false.
  std::vector<bool> on(static_cast<size_t>(f.max + 1), false);
  size_t start = 0;
  while (true) {
    size_t comma = field.find(',', start);
    std::string_view part =
        field.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Catches an empty field as well as "1,,2" and a trailing comma as in "5,".
    if (part.empty()) return Fail(std::string(f.what) + ": empty list element in `" + std::string(field) + "`");

    int step = 1;
    bool stepped = false;
    if (size_t slash = part.find('/'); slash != std::string_view::npos) {
      std::string_view s = part.substr(slash + 1);
      // At most six digits, which keeps stoi from overflowing. A step larger than the range is
      // allowed and selects just the first value.
      if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos || s.size() > 6)
        return Fail(std::string(f.what) + ": malformed step `" + std::string(s) + "`");
      step = std::stoi(std::string(s));
      if (step == 0) return Fail(std::string(f.what) + ": step of 0");
      stepped = true;
      part = part.substr(0, slash);
    }
    int lo, hi;
    if (part == "*") {
      lo = f.min;
      hi = f.max;
    } else if (size_t dash = part.find('-'); dash != std::string_view::npos) {
      auto a = parse_value(f, part.substr(0, dash));
      if (!a) return Fail(a.error());
      auto b = parse_value(f, part.substr(dash + 1));
      if (!b) return Fail(b.error());
      if (*a > *b) return Fail(std::string(f.what) + ": reversed range `" + std::string(part) + "`");
      lo = *a;
      hi = *b;
    } else {
      auto v = parse_value(f, part);
      if (!v) return Fail(v.error());
      lo = *v;
      // A single value with a step runs on to the field's maximum: in minutes, "5/15" gives 5, 20,
      // 35 and 50, while plain "5" gives only 5. An explicit range keeps its own end, so "10-20/5"
      // gives 10, 15 and 20.
      hi = stepped ? f.max : *v;
    }
    for (int v = lo; v <= hi; v += step) on[static_cast<size_t>(v)] = true;

    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return on;
}

// Mask needs a bit for each index of `on`: minutes need 60, days of the month 32 (0 to 31) and
// months 13, which is why the callers choose different widths.
template <class Mask>
Mask to_mask(const std::vector<bool>& on) {
  Mask m = 0;
  for (size_t i = 0; i < on.size(); ++i)
    if (on[i]) m |= static_cast<Mask>(Mask{1} << i);
  return m;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::expected<CronSchedule, std::string> parse_cron(std::string_view expr) {
  std::vector<std::string_view> fields;
  for (size_t i = 0; i < expr.size();) {
    while (i < expr.size() && is_space(expr[i])) ++i;
    size_t j = i;
    while (j < expr.size() && !is_space(expr[j])) ++j;
    if (j > i) fields.push_back(expr.substr(i, j - i));
    i = j;
  }
  // Counts include the seconds field that parse_user_cron adds, so the message takes one off: a
  // user's "0 9 *" makes four fields here and is reported as 3.
  if (fields.size() != 6 && fields.size() != 7)
    return Fail("expected 5 fields, or 6 with a year, found " + std::to_string(fields.size() - 1));

  CronSchedule s;
  // Checked but not stored: the search works in whole minutes and fires at second 0.
  auto sec = parse_field(kSeconds, fields[0]);
  if (!sec) return Fail(sec.error());
  auto min = parse_field(kMinutes, fields[1]);
  if (!min) return Fail(min.error());
  s.minutes = to_mask<uint64_t>(*min);
  auto hour = parse_field(kHours, fields[2]);
  if (!hour) return Fail(hour.error());
  s.hours = to_mask<uint32_t>(*hour);
  auto dom = parse_field(kDays, fields[3]);
  if (!dom) return Fail(dom.error());
  s.days = to_mask<uint32_t>(*dom);
  auto mon = parse_field(kMonths, fields[4]);
  if (!mon) return Fail(mon.error());
  s.months = to_mask<uint16_t>(*mon);
  auto dow = parse_field(kWeekdays, fields[5]);
  if (!dow) return Fail(dow.error());
  if ((*dow)[7]) (*dow)[0] = true;  // 7 is Sunday too
  // Drops index 7 once it has been folded, leaving bits 0 to 6, the values weekday() returns.
  dow->resize(7);
  s.weekdays = to_mask<uint8_t>(*dow);
  if (fields.size() == 7) {
    auto years = parse_field(kYears, fields[6]);
    if (!years) return Fail(years.error());
    // Years are spread over 64-bit words, counted from kCronMinYear: the year 70 after it is word
    // 1, bit 6. year_on reads them back the same way.
    for (int y = kCronMinYear; y <= kCronMaxYear; ++y)
      if ((*years)[static_cast<size_t>(y)])
        s.years[static_cast<size_t>((y - kCronMinYear) / 64)] |= 1ULL << ((y - kCronMinYear) % 64);
  } else {
    // Without a year field, every year in the supported span is on.
    for (int y = kCronMinYear; y <= kCronMaxYear; ++y)
      s.years[static_cast<size_t>((y - kCronMinYear) / 64)] |= 1ULL << ((y - kCronMinYear) % 64);
  }
  return s;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February count as part of the year before, which puts the leap day at the year's
  // end. For 1970-01-01 that gives y 1969, era 4, yoe 369, doy 306 and doe 135080, and 584388 +
  // 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Weekday of a date, 0 = Sunday (1970-01-01 was a Thursday).
int weekday(int y, int m, int d) {
  int64_t days = days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
  // Day 0 gives 11 % 7 = 4, Thursday. Adding 11 and not 4 keeps the sum positive before 1970,
  // where % can give down to -6: day -1 gives 10 % 7 = 3, Wednesday.
  return static_cast<int>(((days % 7) + 11) % 7);
}

bool year_on(const CronSchedule& s, int y) {
  if (y < kCronMinYear || y > kCronMaxYear) return false;
  int i = y - kCronMinYear;
  return (s.years[static_cast<size_t>(i / 64)] >> (i % 64)) & 1;
}

// The lowest set bit at or above `from`, or -1.
int next_bit(uint64_t mask, int from) {
  // Shifting a 64-bit value by 64 is undefined, so this must come before the mask is built.
  if (from >= 64) return -1;
  uint64_t m = mask & (~0ULL << from);
  return m ? std::countr_zero(m) : -1;
}

// A wall-clock time with real year and month numbers, unlike std::tm. During the search a field
// may stand one past its end until next_after carries it over.
struct Civil {
  int y, mo, d, h, mi;
};

bool same_civil(const std::tm& tm, const Civil& c) {
  return tm.tm_year + 1900 == c.y && tm.tm_mon + 1 == c.mo && tm.tm_mday == c.d && tm.tm_hour == c.h &&
         tm.tm_min == c.mi;
}

// The local time zone's offset from UTC at an instant, in seconds.
long utc_offset(time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_gmtoff;
}

// The first instant whose local wall-clock time is `c` at second 0, when it is
// after `after_sec` (whole seconds); nothing when the wall-clock time does not
// exist or its first instant is not after `after` (a second one, after the
// clocks went back, does not count).
std::optional<time_t> instant_after(const Civil& c, time_t after_sec) {
  // The wall-clock time read as if it were UTC; taking off the right offset gives the instant.
  // 09:00 at two hours ahead of UTC is 07:00 UTC.
  int64_t as_utc =
      days_from_civil(c.y, static_cast<unsigned>(c.mo), static_cast<unsigned>(c.d)) * 86400 + c.h * 3600 + c.mi * 60;
  // The offsets in force a day either side cover any one change of the offset.
  long offsets[3] = {utc_offset(static_cast<time_t>(as_utc - 86400)), utc_offset(static_cast<time_t>(as_utc)),
                     utc_offset(static_cast<time_t>(as_utc + 86400))};
  std::optional<time_t> first;
  for (long off : offsets) {
    time_t t = static_cast<time_t>(as_utc - off);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Converting back shows whether the offset was really in force. When clocks jump from 02:00 to
    // 03:00, 02:30 comes back as 03:30 with one offset and 01:30 with the other, so neither
    // counts. When an hour repeats, both may match and the earlier is kept.
    if (!same_civil(tm, c)) continue;
    if (!first || t < *first) first = t;
  }
  if (!first || *first <= after_sec) return std::nullopt;  // at second 0, so not after `after` either
  return first;
}

}  // namespace

std::expected<CronSchedule, std::string> parse_user_cron(std::string_view text) {
  auto s = parse_cron("0 " + std::string(text::trim(text)));
  if (!s) return Fail("invalid cron: " + s.error());
  return s;
}

std::optional<sys_clock::time_point> next_after(const CronSchedule& s, sys_clock::time_point after) {
  using namespace std::chrono;
  auto since = after.time_since_epoch();
  // floor and not a plain cast, which would round times before 1970 up towards zero.
  auto secs = floor<seconds>(since);
  // Candidates fall on whole minutes, so "after `after`" is "after its whole second".
  time_t after_sec = static_cast<time_t>(secs.count());

  std::tm start{};
  localtime_r(&after_sec, &start);
  // Starts at the following minute, so the current one is not returned again. 10:59:20 gives
  // minute 60, which the carries below turn into 11:00.
  Civil c{start.tm_year + 1900, start.tm_mon + 1, start.tm_mday, start.tm_hour, start.tm_min + 1};

  // Civil-time search: each step moves to the next candidate of the first field
  // that does not match, resetting the smaller ones, so even schedules that match
  // rarely take few steps.
  while (true) {
    // Carries run from the smallest field up, since each can push the next one over: 23:60 on 31
    // December goes all the way to 1 January. They come before the mask tests, which need fields
    // in range.
    if (c.mi > 59) {
      c.mi = 0;
      ++c.h;
    }
    if (c.h > 23) {
      c.h = 0;
      ++c.d;
    }
    if (c.d > days_in_month(c.y, c.mo)) {
      c.d = 1;
      ++c.mo;
    }
    if (c.mo > 12) {
      c.mo = 1;
      ++c.y;
    }
    // Ends the search for a schedule that matches no date, such as 30 February.
    if (c.y > kCronMaxYear) return std::nullopt;

    if (!year_on(s, c.y)) {
      int y = c.y + 1;
      while (y <= kCronMaxYear && !year_on(s, y)) ++y;
      if (y > kCronMaxYear) return std::nullopt;
      c = {y, 1, 1, 0, 0};
      continue;
    }
    // With no later month set, the search goes to January of the next year, where the year is
    // tested again.
    if (!((s.months >> c.mo) & 1)) {
      int m = next_bit(s.months, c.mo + 1);
      if (m < 0 || m > 12) c = {c.y + 1, 1, 1, 0, 0};
      else c = {c.y, m, 1, 0, 0};
      continue;
    }
    // Day of month and weekday must both match: "0 9 13 * 5" fires only on a Friday the 13th. Days
    // advance one at a time because the weekday depends on the full date.
    if (!((s.days >> c.d) & 1) || !((s.weekdays >> weekday(c.y, c.mo, c.d)) & 1)) {
      c = {c.y, c.mo, c.d + 1, 0, 0};
      continue;
    }
    // For "30 9 * * 1-5" asked on a Friday at 10:00, no later hour is set, so the search moves to
    // Saturday 00:00, passes the weekend by the day test, and on Monday goes to 09:00 and then
    // 09:30.
    if (!((s.hours >> c.h) & 1)) {
      int h = next_bit(s.hours, c.h + 1);
      if (h < 0 || h > 23) c = {c.y, c.mo, c.d + 1, 0, 0};
      else c = {c.y, c.mo, c.d, h, 0};
      continue;
    }
    if (!((s.minutes >> c.mi) & 1)) {
      int m = next_bit(s.minutes, c.mi + 1);
      if (m < 0 || m > 59) c = {c.y, c.mo, c.d, c.h + 1, 0};
      else c.mi = m;
      continue;
    }
    // Also empty in the second pass of a repeated hour, when the first instant of that time is
    // already behind `after_sec`; the search then goes on as well.
    if (auto t = instant_after(c, after_sec)) return sys_clock::from_time_t(*t);
    ++c.mi;  // a wall-clock time that does not exist: the next one
  }
}

// Searches again from the distant past only after the first search fails, to tell a schedule that
// is over from one whose fields match no date, such as "0 0 30 2 *".
std::expected<void, std::string> check_fires(const CronSchedule& s, sys_clock::time_point now) {
  if (next_after(s, now)) return {};
  // From before the first year a schedule may name.
  if (next_after(s, sys_clock::from_time_t(-2 * 86400)))
    return Fail("invalid cron: the schedule never fires again: its last time has passed");
  return Fail("invalid cron: the schedule never fires: no date matches its day of month, month, day of week and year");
}

// Accepts only a complete timestamp with a zone; a wrong separator, an impossible date or text
// left over at the end gives nothing.
std::optional<sys_clock::time_point> parse_rfc3339(std::string_view t) {
  auto digits = [&](size_t pos, size_t n, int& out) {
    // The bounds test lets callers ask for positions past the end of the text.
    if (pos + n > t.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, sec;
  // The length test must come before t[4], t[7] and the later fixed positions are read.
  if (!digits(0, 4, y) || t.size() < 19 || t[4] != '-' || !digits(5, 2, mo) || t[7] != '-' || !digits(8, 2, d))
    return std::nullopt;
  if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return std::nullopt;
  if (!digits(11, 2, h) || t[13] != ':' || !digits(14, 2, mi) || t[16] != ':' || !digits(17, 2, sec))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  size_t i = 19;
  int64_t nanos = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    size_t begin = i;
    // The weight of the first decimal digit in nanoseconds: ".25" adds 200000000 and 50000000.
    // After nine digits the scale is 0, so further digits are read but add nothing.
    int64_t scale = 100000000;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
      nanos += (t[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == begin) return std::nullopt;
  }
  if (i >= t.size()) return std::nullopt;
  long offset = 0;
  if (t[i] == 'Z' || t[i] == 'z') {
    ++i;
  } else if (t[i] == '+' || t[i] == '-') {
    int oh, om;
    if (!digits(i + 1, 2, oh) || i + 3 >= t.size() || t[i + 3] != ':' || !digits(i + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    // The offset is how far local time is ahead of UTC, so it is subtracted below: 12:00 with
    // +02:00 becomes 10:00 UTC.
    offset = (t[i] == '-' ? -1 : 1) * (oh * 3600L + om * 60L);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  if (sec == 60) sec = 59, nanos += 1000000000;  // a leap second: the end of its minute
  int64_t epoch = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 +
                  sec - offset;
  return sys_clock::time_point(
      std::chrono::duration_cast<sys_clock::duration>(std::chrono::seconds(epoch) + std::chrono::nanoseconds(nanos)));
}

}  // namespace automations
