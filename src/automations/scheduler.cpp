#include "automations/scheduler.h"

#include <thread>

#include "app/power.h"
#include "automations/cron.h"
#include "automations/run.h"
#include "base/tasks.h"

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
    auto next = next_after(*schedule, ref ? *ref : now);
    if (next && *next <= now) plan.due.push_back(a.def.id);
  }
  return plan;
}

bool tick(sys_clock::time_point now, const TickActions& act) {
  auto all = load_automations();
  if (!all) return false;
  TickPlan plan = plan_tick(*all, now);
  if (act.keep_awake) act.keep_awake(plan.any_enabled);
  if (act.fire)
    for (auto& id : plan.due) act.fire(id);
  return true;
}

void scheduler_loop(app::App& app) {
  TickActions act;
  act.keep_awake = [](bool on) { power::keep_awake_set("automations", on); };
  act.fire = [&app](const std::string& id) {
    tasks::spawn([&app, id] { (void)run_automation_internal(app, id); });
  };
  auto next = std::chrono::steady_clock::now();
  while (true) {
    (void)tick(sys_clock::now(), act);
    // A late tick is not made up: the next one is a period after it.
    next += app.ctx().automation_tick;
    auto now = std::chrono::steady_clock::now();
    if (next < now) next = now + app.ctx().automation_tick;
    std::this_thread::sleep_until(next);
  }
}

}  // namespace automations
