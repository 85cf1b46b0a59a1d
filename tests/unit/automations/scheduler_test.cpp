#include "automations/scheduler.h"

#include <gtest/gtest.h>

#include "automations/cron.h"
#include "support/recording_sink.h"
#include "support/test_env.h"
#include "support/wait.h"

using namespace automations;
using namespace std::chrono_literals;

namespace {

std::chrono::system_clock::time_point at(const char* text) { return *parse_rfc3339(text); }

Automation automation(const std::string& id, const std::string& cron, const std::string& created,
                      std::optional<std::string> last_run = std::nullopt, bool enabled = true) {
  Automation a;
  a.def = AutomationDef{id, id, "b", cron, "claude", enabled, created};
  a.run.last_run = std::move(last_run);
  return a;
}

}  // namespace

TEST(AutomationScheduler, PlanTick) {
  auto now = at("2025-03-07T09:00:30Z");
  struct Case {
    Automation a;
    bool due;
  } cases[] = {
      // Missed times collapse into one fire.
      {automation("missed", "* * * * *", "2024-01-01T00:00:00Z"), true},
      {automation("created-now", "* * * * *", "2025-03-07T09:00:10+00:00"), false},
      {automation("ran-last-minute", "* * * * *", "2024-01-01T00:00:00Z", "2025-03-07T08:59:00+00:00"), true},
      {automation("ran-this-minute", "* * * * *", "2024-01-01T00:00:00Z", "2025-03-07T09:00:05+00:00"), false},
      // An unreadable reference is now: never due. A present lastRun wins over createdAt.
      {automation("no-created", "* * * * *", ""), false},
      {automation("bad-last-run", "* * * * *", "2024-01-01T00:00:00Z", "yesterday"), false},
      {automation("bad-cron", "not a cron", "2024-01-01T00:00:00Z"), false},
      {automation("past-year", "* * * * * 2020", "2021-01-01T00:00:00Z"), false},
      {automation("paused", "* * * * *", "2024-01-01T00:00:00Z", std::nullopt, false), false},
  };
  for (auto& c : cases) {
    auto plan = plan_tick({c.a}, now);
    EXPECT_EQ(plan.due.size(), c.due ? 1u : 0u) << c.a.def.id;
    EXPECT_EQ(plan.any_enabled, c.a.def.enabled) << c.a.def.id;  // an invalid schedule still holds it
  }
  std::vector<Automation> all;
  for (auto& c : cases) all.push_back(c.a);
  EXPECT_EQ(plan_tick(all, now).due, (std::vector<std::string>{"missed", "ran-last-minute"}));
  EXPECT_FALSE(plan_tick({}, now).any_enabled);
}

TEST(AutomationScheduler, TickReadsFilesKeepsAwakeAndFires) {
  testenv::TempHome home;
  testenv::RecordingSink sink;
  core::Context ctx;
  ctx.clock = tasks::Clock::manual(std::chrono::system_clock::now());
  core::App app(ctx, sink);
  std::vector<std::string> fired;
  std::vector<bool> awake;
  SchedulerHooks hooks{[&](bool on) { awake.push_back(on); }, [&](const std::string& id) { fired.push_back(id); }};

  EXPECT_TRUE(tick(app, hooks));  // no file: nothing enabled
  EXPECT_EQ(awake, std::vector<bool>{false});

  ASSERT_TRUE(save_defs({AutomationDef{"a", "a", "b", "* * * * *", "claude", true, "2024-01-01T00:00:00+00:00"},
                         AutomationDef{"b", "b", "b", "61 * * * *", "claude", true, "2024-01-01T00:00:00+00:00"}}));
  EXPECT_TRUE(tick(app, hooks));
  EXPECT_EQ(fired, std::vector<std::string>{"a"});
  ASSERT_FALSE(awake.empty());
  EXPECT_EQ(awake.back(), true);

  // A damaged file: nothing fired, keep-awake left as it was, and why is said.
  std::vector<std::string> unreadable;
  hooks.unreadable = [&](const std::string& why) { unreadable.push_back(why); };
  testenv::write(home.path() / ".zudozudevu" / "automations.json", "[{\"name\":1}]");
  EXPECT_FALSE(tick(app, hooks));
  EXPECT_EQ(fired.size(), 1u);
  EXPECT_EQ(awake.size(), 2u);
  EXPECT_EQ(unreadable,
            std::vector<std::string>{"automations.json malformed: invalid type: integer `1`, expected a string"});
}

// The loop ticks at once, then a period of the context's clock after each tick,
// starts once per application and ends with it.
TEST(AutomationScheduler, LoopTicksOnTheContextClock) {
  testenv::TempHome home;
  ASSERT_TRUE(save_defs({AutomationDef{"a", "a", "b", "* * * * *", "claude", true, "2024-01-01T00:00:00+00:00"}}));
  auto start = at("2025-03-07T09:00:30Z");
  testenv::RecordingSink sink;
  core::Context ctx;
  ctx.clock = tasks::Clock::manual(start);
  ctx.automation_tick = 60s;
  std::mutex m;
  std::vector<std::chrono::system_clock::time_point> fired_at;
  {
    core::App app(ctx, sink);
    SchedulerHooks hooks{[](bool) {},
                         [&](const std::string&) {
                           std::lock_guard lk(m);
                           fired_at.push_back(ctx.clock.now());
                         }};
    auto fires = [&] {
      std::lock_guard lk(m);
      return fired_at.size();
    };
    scheduler_loop(app, hooks);
    scheduler_loop(app, hooks);  // already running: no second loop
    auto paused = [&] { return ctx.clock.pausing() == 1; };
    ASSERT_TRUE(testenv::wait_until([&] { return fires() == 1 && paused(); }));
    ctx.clock.advance(59s);
    ctx.clock.advance(1s);
    ASSERT_TRUE(testenv::wait_until([&] { return fires() == 2 && paused(); }));
    // Nothing records a run here, so the automation stays due at every tick.
    ctx.clock.advance(60s);
    ASSERT_TRUE(testenv::wait_until([&] { return fires() >= 3; }));
  }
  ctx.clock.advance(60s);  // the App is gone, and its loop with it
  EXPECT_EQ(fired_at, (std::vector<std::chrono::system_clock::time_point>{start, start + 60s, start + 120s}));
}
