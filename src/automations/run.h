// One automation run: from the duplicate check to the stored result. The agent
// runs unattended in the application folder with the instructions and the reply
// protocol; its outcome goes to the run file, the desktop notifications its
// reply asks for are shown, a reply may switch the automation off, and the start
// and end are announced as `automation-event` {"id", "status": "running"|"done"}.
// A run writes nothing to standard error.
#pragma once
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "automations/records.h"
#include "core/app.h"
#include "platform/notifications.h"

namespace automations {

inline constexpr const char* kAutomationEvent = "automation-event";
inline constexpr size_t kMaxOutputChars = 2000;
inline constexpr size_t kMaxRecentRuns = 10;
inline constexpr std::string_view kTimeoutText = "automation run exceeded 10 minutes — aborted";

// Runs the automation `id` to its end, within the context's
// `automation_run_limit`. Fails only before anything is recorded: "automation
// {id} already running — skipping duplicate fire", the read error of
// automations.json, "automation {id} not found". Every other outcome is success;
// the run file says how it went. At most one run per id at a time.
std::expected<void, std::string> run_automation_internal(core::App& app, const std::string& id);

// Appends {at, status, output} and drops the oldest records beyond ten.
void push_recent_run(std::vector<AutomationRunRecord>& runs, std::string at, std::string status, std::string output);

// Sets `enabled` of the first definition with this id, under the definitions'
// write lock. An id that matches nothing writes nothing and succeeds.
std::expected<void, std::string> set_enabled(const std::string& id, bool enabled);

// Where the notifications of this application's runs go; the desktop's own
// (for the context's system) until set.
void set_notifier(core::App& app, std::shared_ptr<platform::Notifier> notifier);

}  // namespace automations
