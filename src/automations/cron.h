// Cron schedules of automations: the user's five fields (minute, hour, day of
// month, month, day of week) with an optional year, read behind a seconds field
// that is always 0, and the next time of a schedule in the local time zone.
//
// Grammar of a field: "*", a value, a range "a-b", a step ("*", a value or a range,
// then "/n": a value v/n means v, v+n, ... up to the field's maximum), or a comma
// list of these. Months and days of week also take English names, three-letter
// or full, in any case; day of week 0 and 7 are Sunday. A step of 0, a reversed
// range, a value out of range and any other character ("?", "L", "W", "#")
// make the expression invalid. Day of month and day of week must both match.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace automations {

inline constexpr int kCronMinYear = 1970;
inline constexpr int kCronMaxYear = 2100;

struct CronSchedule {
  uint64_t minutes = 0;  // bit n: minute n

  uint32_t hours = 0;
  uint32_t days = 0;                // bit n: day of month n (1-31)
  uint16_t months = 0;              // bit n: month n (1-12)
  uint8_t weekdays = 0;             // bit n: day n, 0 = Sunday
  std::array<uint64_t, 3> years{};  // bit n: year 1970 + n
};

// The user's text: trimmed and read behind a seconds field of "0" (six fields,
// seven with a year). "invalid cron: {description}".
std::expected<CronSchedule, std::string> parse_user_cron(std::string_view text);

// The first time of the schedule strictly after `after`, in the local time zone,
// searched up to the end of 2100; nothing when there is none. A local time that
// does not exist (clocks put forward) is skipped; one that occurs twice (clocks
// put back) is a time at its first instant only: once that has passed, its
// second does not count, so no wall-clock time fires twice.
std::optional<std::chrono::system_clock::time_point> next_after(const CronSchedule& s,
                                                                std::chrono::system_clock::time_point after);

// Whether the schedule still has a time after `now`: "invalid cron: {why not}"
// for one that can never fire (the 30th of February) or whose every time has
// passed (a past year).
std::expected<void, std::string> check_fires(const CronSchedule& s, std::chrono::system_clock::time_point now);

// An RFC 3339 date-time with any offset ("2025-03-01T09:00:00.5+01:00", "...Z").
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

}  // namespace automations
