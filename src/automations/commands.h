// The page's automation commands: list_automations, save_automation,
// delete_automation, run_automation_now and reset_automation_session.
#pragma once
#include <chrono>
#include <expected>
#include <string>

#include "automations/records.h"
#include "core/dispatcher.h"

namespace automations {

// The first failure of: a blank name ("automation name cannot be empty"), blank
// instructions ("automation instructions cannot be empty"), a back-end that is not
// exactly the id of one of the fixed list ("unsupported automation backend: {}"),
// a schedule that does not parse, or that has no time after `now` ("invalid
// cron: {}"). Values are checked trimmed and saved as they stand.
std::expected<void, std::string> validate_def(const AutomationDef& def, std::chrono::system_clock::time_point now);

void register_commands(core::CommandTable& t);

}  // namespace automations
