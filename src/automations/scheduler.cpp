#include "automations/scheduler.h"

#include <condition_variable>
#include <mutex>
#include <thread>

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

void scheduler_loop(core::App& app, const std::function<bool(std::chrono::milliseconds)>& wait_stop) {
  TickActions act;
  act.keep_awake = [](bool on) { power::keep_awake_set("automations", on); };
  act.fire = [&app](const std::string& id) { tasks::spawn([&app, id] { (void)run_automation_internal(app, id); }); };
  const auto period = app.ctx().automation_tick;
  auto next = std::chrono::steady_clock::now();
  while (true) {
    (void)tick(sys_clock::now(), act);
    // A late tick is not made up: the next one is a period after it.
    next += period;
    auto now = std::chrono::steady_clock::now();
    if (next < now) next = now + period;
    if (wait_stop(std::chrono::duration_cast<std::chrono::milliseconds>(next - now))) return;
  }
}

namespace {

struct SchedulerThread {
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  bool started = false;
  std::thread thread;
  ~SchedulerThread() {
    {
      std::lock_guard lk(m);
      stop = true;
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
  }
};

}  // namespace

void start_scheduler(core::App& app) {
  auto& st = app.state<SchedulerThread>();
  std::lock_guard lk(st.m);
  if (st.started) return;
  st.started = true;
  st.thread = std::thread([&app, &st] {
    scheduler_loop(app, [&st](std::chrono::milliseconds d) {
      std::unique_lock lk(st.m);
      return st.cv.wait_for(lk, d, [&st] { return st.stop; });
    });
  });
}

}  // namespace automations
