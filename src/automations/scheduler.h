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

struct TickActions {
  std::function<void(bool)> keep_awake;          // hold (true) or release the reason
  std::function<void(const std::string&)> fire;  // start a run, not waiting for it
};

// One tick: reads the automations, then keeps awake and fires as planned.
// False when automations.json could not be read (nothing was done).
bool tick(std::chrono::system_clock::time_point now, const TickActions& act);

// Ticks at once and then every `automation_tick` of the context until `stop`
// says so (the application's loop runs for the life of the process). Each fire
// is a task of its own whose result is dropped.
void scheduler_loop(core::App& app, const std::function<bool(std::chrono::milliseconds)>& wait_stop);

// Starts the scheduler loop once for this application, on a thread the App owns:
// it ends and is joined when the App goes.
void start_scheduler(core::App& app);

}  // namespace automations
