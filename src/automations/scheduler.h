// The scheduler: once a minute it reads every automation afresh, holds the
// keep-awake reason "automations" while any is enabled, and starts a run for
// each enabled automation whose next scheduled time (after its last run, or its
// creation) has come. Missed times collapse into one run; an automation whose
// reference time cannot be read is not due; a tick that cannot read
// automations.json does nothing at all.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "automations/records.h"
#include "core/app.h"

namespace automations {

struct TickPlan {
  bool any_enabled = false;      // the keep-awake reason is held
  std::vector<std::string> due;  // ids to fire, in file order
};

// What one tick decides for these automations at `now`; reads nothing.
TickPlan plan_tick(const std::vector<Automation>& all, std::chrono::system_clock::time_point now);

// What the scheduler does outside itself; an empty member does the default.
struct SchedulerHooks {
  // Holds (true) or releases the reason. Default: power::keep_awake_set.
  std::function<void(bool on)> keep_awake;
  // Starts a run, not waiting for it. Default: a task running
  // run_automation_internal, its result dropped.
  std::function<void(const std::string& id)> fire;
  // automations.json could not be read: why. Default in the loop: logged once
  // per change of the file (DefsFaultNotice); a lone tick says nothing.
  std::function<void(const std::string& error)> unreadable;
};

// One tick at the context clock's now: reads the automations, then keeps awake
// and fires as planned. False when automations.json could not be read (nothing
// was done).
bool tick(core::App& app, const SchedulerHooks& hooks = {});

// Starts the scheduler once for this application, as a loop the App holds: it
// ticks at once and then every `automation_tick` of the context's clock, and
// ends when the App goes.
void scheduler_loop(core::App& app, SchedulerHooks hooks = {});

}  // namespace automations
