/*
 * Decides on each tick which enabled automations are due, applies the keep-awake state and starts
 * the runs. The loop calls tick, which loads the records, lets plan_tick decide without side
 * effects, then applies the plan through the hooks or their defaults. Nothing is remembered
 * between ticks about due times: they follow from the stored last run or creation time.
 */
#include "automations/scheduler.h"

#include <memory>

#include "automations/cron.h"
#include "automations/run.h"
#include "base/tasks.h"
#include "core/power.h"

namespace automations {

using sys_clock = std::chrono::system_clock;

TickPlan plan_tick(const std::vector<Automation>& all, sys_clock::time_point now) {
  TickPlan plan;
  for (auto& a : all) {
    if (!a.def.enabled) continue;
    plan.any_enabled = true;  // an invalid schedule still counts
    auto schedule = parse_user_cron(a.def.cron);
    if (!schedule) continue;
    const std::string& ref_text = a.run.last_run ? *a.run.last_run : a.def.created_at;
    auto ref = parse_rfc3339(ref_text);
    // An unreadable reference falls back to now, and the next time after now is not yet due. With
    // an hourly schedule, a last run at 09:00 and now 12:30, next is 10:00, so the id is pushed
    // once.
    auto next = next_after(*schedule, ref ? *ref : now);
    if (next && *next <= now) plan.due.push_back(a.def.id);
  }
  return plan;
}

bool tick(core::App& app, const SchedulerHooks& hooks) {
  auto all = load_automations();
  if (!all) {
    if (hooks.unreadable) hooks.unreadable(all.error());
    return false;
  }
  TickPlan plan = plan_tick(*all, app.ctx().clock.now());
  if (hooks.keep_awake) hooks.keep_awake(plan.any_enabled);
  else power::keep_awake_set(app, "automations", plan.any_enabled);
  for (auto& id : plan.due) {
    if (hooks.fire) hooks.fire(id);
    else tasks::spawn([&app, id] { (void)run_automation_internal(app, id); });
  }
  return true;
}

namespace {

struct Scheduler {
  tasks::Loop loop;
  void stop() { loop.stop(); }
};

}  // namespace

void scheduler_loop(core::App& app, SchedulerHooks hooks) {
  const tasks::Clock& clock = app.ctx().clock;
  const auto period = app.ctx().automation_tick;
  auto next = clock.steady();
  if (!hooks.unreadable) {
    // A damaged file is said once, not at every tick.
    auto notice = std::make_shared<DefsFaultNotice>();
    hooks.unreadable = [notice](const std::string& error) { notice->say(error); };
  }
  app.state<Scheduler>().loop.start(
      [&app, clock, hooks = std::move(hooks), period, next](std::stop_token) mutable -> tasks::Loop::Pause {
        (void)tick(app, hooks);
        // A late tick is not made up: the next one is a period after it.
        next += period;
        auto now = clock.steady();
        // With a 60 s period, a tick planned for 0 that ends at 130 gives next = 190.
        if (next < now) next = now + period;
        return std::chrono::duration_cast<tasks::Loop::Pause>(next - now);
      },
      clock);
}

}  // namespace automations
