#include "automations/cron.h"

#include <ctime>
#include <optional>

#include <gtest/gtest.h>

#include "automations/records.h"
#include "support/test_env.h"

using namespace automations;

namespace {

// TZ for the scope; the C library reads it again only on tzset().
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) : env_(std::in_place, "TZ", tz) { tzset(); }
  // The old TZ back first, then read: the tests after run in the zone they began in.
  ~ScopedTz() {
    env_.reset();
    tzset();
  }

 private:
  std::optional<testenv::ScopedEnv> env_;
};

std::chrono::system_clock::time_point at(const char* text) {
  auto t = parse_rfc3339(text);
  EXPECT_TRUE(t) << text;
  return t.value_or(std::chrono::system_clock::time_point{});
}

// The next time as UTC text, or "none".
std::string next(const char* cron, const char* after) {
  auto s = parse_user_cron(cron);
  EXPECT_TRUE(s) << cron << ": " << s.error();
  if (!s) return "error";
  auto t = next_after(*s, at(after));
  return t ? time_text(*t) : "none";
}

}  // namespace

TEST(AutomationCron, Grammar) {
  for (const char* ok : {"* * * * *", "0 9 * * 1-5", "*/15 * * * *", "0 0 1 jan,JUL *", "0 0 * * SUN", "0 0 * * sunday",
                         "5/10 * * * *", "0 12 * * 7", "0 0 1 1 * 2030", "  0 9 * * 1-5 \n", "1-10/3 * * * *",
                         "0 0 * * 0-7", "0 0 * February Mon-Fri", "59 23 31 12 * 2100", "0 0 * * * *"}) {
    auto s = parse_user_cron(ok);
    EXPECT_TRUE(s) << ok << ": " << s.error();
  }
  for (const char* bad : {"",
                          "* * * *",
                          "* * * * * * *",
                          "60 * * * *",
                          "* 24 * * *",
                          "* * 0 * *",
                          "* * 32 * *",
                          "* * * 13 *",
                          "* * * 0 *",
                          "* * * * 8",
                          "*/0 * * * *",
                          "5-3 * * * *",
                          "? * * * *",
                          "* * ? * *",
                          "* * L * *",
                          "* * 1W * *",
                          "* * * * 1#2",
                          "* * * * 5L",
                          "* * * foo *",
                          "* * * * * 1969",
                          "* * * * * 2101",
                          "* * * * * abc",
                          "1,,2 * * * *",
                          "a-b * * * *",
                          "*/ * * * *",
                          "- * * * *",
                          "1- * * * *",
                          "*/2/2 * * * *",
                          "* * * * mo",
                          "0 0 * * tues"}) {
    auto s = parse_user_cron(bad);
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error().rfind("invalid cron: ", 0), 0u) << s.error();
  }
}

TEST(AutomationCron, Matching) {
  ScopedTz utc("UTC");
  struct Case {
    const char* cron;
    const char* after;
    const char* want;
  } cases[] = {
      {"* * * * *", "2025-03-07T09:00:00Z", "2025-03-07T09:01:00+00:00"},
      {"* * * * *", "2025-03-07T09:00:30.5Z", "2025-03-07T09:01:00+00:00"},
      {"0 9 * * 1-5", "2025-03-07T09:00:00Z", "2025-03-10T09:00:00+00:00"},  // Friday to Monday
      {"0 9 * * 1-5", "2025-03-07T08:59:59.999Z", "2025-03-07T09:00:00+00:00"},
      {"0 12 * * 0", "2025-03-01T00:00:00Z", "2025-03-02T12:00:00+00:00"},  // 0 and 7 are Sunday
      {"0 12 * * 7", "2025-03-01T00:00:00Z", "2025-03-02T12:00:00+00:00"},
      {"0 12 * * sat,sun", "2025-03-03T00:00:00Z", "2025-03-08T12:00:00+00:00"},
      {"0 0 1 * 1", "2025-01-01T00:00:00Z", "2025-09-01T00:00:00+00:00"},  // the 1st AND a Monday
      {"5/20 * * * *", "2025-03-07T09:46:00Z", "2025-03-07T10:05:00+00:00"},
      {"5/20 * * * *", "2025-03-07T09:06:00Z", "2025-03-07T09:25:00+00:00"},  // every 20 from 5, not 5 only
      {"0 0 1 1 * 2030", "2025-03-07T09:00:00Z", "2030-01-01T00:00:00+00:00"},
      {"0 0 29 2 1", "2025-01-01T00:00:00Z", "2044-02-29T00:00:00+00:00"},
      {"0 0 31 * *", "2025-04-01T00:00:00Z", "2025-05-31T00:00:00+00:00"},
      {"59 23 31 12 * 2100", "2100-12-31T23:58:00Z", "2100-12-31T23:59:00+00:00"},
      {"0 9 * * *", "2025-03-07T10:00:00+02:00", "2025-03-07T09:00:00+00:00"},  // any offset
      // No next time: searched no further than 2100.
      {"0 0 30 2 *", "2025-01-01T00:00:00Z", "none"},
      {"0 0 * * * 2020", "2025-01-01T00:00:00Z", "none"},
      {"59 23 31 12 * 2100", "2100-12-31T23:59:00Z", "none"},
  };
  for (auto& c : cases) EXPECT_EQ(next(c.cron, c.after), c.want) << c.cron << " after " << c.after;
}

TEST(AutomationCron, DaylightSavingChangesInBerlin) {
  ScopedTz berlin("Europe/Berlin");
  struct Case {
    const char* cron;
    const char* after;
    const char* want;
  } cases[] = {
      // 2025-03-30: 02:00 CET becomes 03:00 CEST; 02:xx does not exist and is skipped.
      {"30 2 * * *", "2025-03-29T12:00:00Z", "2025-03-31T00:30:00+00:00"},
      {"*/30 * * * *", "2025-03-30T00:45:00Z", "2025-03-30T01:00:00+00:00"},
      {"0 9 * * *", "2025-03-29T12:00:00Z", "2025-03-30T07:00:00+00:00"},
      // 2025-10-26: 03:00 CEST becomes 02:00 CET; 02:xx comes twice and fires once.
      {"30 2 * * *", "2025-10-25T12:00:00Z", "2025-10-26T00:30:00+00:00"},
      {"30 2 * * *", "2025-10-26T00:30:40Z", "2025-10-27T01:30:00+00:00"},
      {"*/30 * * * *", "2025-10-26T00:45:00Z", "2025-10-26T02:00:00+00:00"},
      {"0 * * * *", "2025-10-26T00:00:00Z", "2025-10-26T02:00:00+00:00"},
      // A reference inside the repeated hour: its times had their turn in the first.
      {"*/30 * * * *", "2025-10-26T01:10:00Z", "2025-10-26T02:00:00+00:00"},
      {"30 2 * * *", "2025-10-26T01:10:00Z", "2025-10-27T01:30:00+00:00"},
      {"0 9 * * *", "2025-10-25T12:00:00Z", "2025-10-26T08:00:00+00:00"},
  };
  for (auto& c : cases) EXPECT_EQ(next(c.cron, c.after), c.want) << c.cron << " after " << c.after;

  // Every minute across both changes: one minute apart in real time, except that
  // the repeated hour of the autumn change is not run a second time.
  auto s = parse_user_cron("* * * * *");
  for (const char* start : {"2025-03-30T00:50:00Z", "2025-10-26T00:50:00Z"}) {
    auto t = at(start);
    for (int i = 0; i < 30; ++i) {
      auto n = next_after(*s, t);
      ASSERT_TRUE(n);
      auto want = time_text(t) == "2025-10-26T00:59:00+00:00" ? std::chrono::minutes(61) : std::chrono::minutes(1);
      EXPECT_EQ(*n - t, want) << time_text(t);
      t = *n;
    }
  }
}

// No wall-clock time fires twice when the clocks go back: on 2026-11-01 New
// York's 01:00-01:59 comes as EDT (05:00Z-05:59Z), then again as EST (06:00Z-06:59Z).
TEST(AutomationCron, RepeatedHourInNewYorkFiresOnce) {
  ScopedTz new_york("America/New_York");
  struct Case {
    const char* after;
    const char* want;
  } cases[] = {
      {"2026-11-01T04:59:00Z", "2026-11-01T05:00:00+00:00"},  // 01:00 EDT
      {"2026-11-01T05:20:00Z", "2026-11-01T05:40:00+00:00"},  // 01:40 EDT
      {"2026-11-01T05:45:00Z", "2026-11-02T06:00:00+00:00"},  // not 01:00 EST, but tomorrow's 01:00
      {"2026-11-01T06:15:00Z", "2026-11-02T06:00:00+00:00"},  // a run that ended at 01:15 EST
      {"2026-11-01T06:59:00Z", "2026-11-02T06:00:00+00:00"},
  };
  for (auto& c : cases) EXPECT_EQ(next("*/20 1 * * *", c.after), c.want) << "after " << c.after;
}

TEST(AutomationCron, Rfc3339) {
  EXPECT_EQ(time_text(at("2025-03-01T10:00:00.123456+01:00")), "2025-03-01T09:00:00.123456+00:00");
  EXPECT_EQ(time_text(at("2025-03-01t09:00:00z")), "2025-03-01T09:00:00+00:00");
  for (const char* bad : {"", "2025-03-01", "2025-03-01T09:00:00", "2025-02-30T09:00:00Z", "2025-03-01T24:00:00Z",
                          "2025-03-01T09:00:00+0100", "2025-03-01T09:00:00.Z", "2025-03-01T09:00:00Zx", "garbage"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}
