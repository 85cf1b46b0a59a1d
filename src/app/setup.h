// The set-up step: what start-up prepares on the machine once the event loop is
// ready and the main window exists. It links the bundled CLI and puts the tool
// folders on PATH and into the shell profiles, lays out the agents' skills and
// permission file, hooks the window, installs the menu and the tray, and switches
// launch at login on the first time the application runs.
//
// Almost every failure is absorbed so that the application comes up even on a
// machine where a folder or a profile cannot be written; only a failure to
// install the application menu is returned.
#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/app.h"

namespace setup {

// What only the desktop shell itself can do for the set-up step. The menu and
// the tray are built through app::shell(app) (menu::install_menu,
// tray::build_tray); these two hooks cover the rest. The shell fills
// app.state<ShellHooks>() before it calls run() and never changes it after; a
// hook left empty is skipped (the test driver has no window).
struct ShellHooks {
  // Attaches the main window's handler: a close request hides the window, gaining
  // the focus calls tray::clear_unseen. Does nothing without a window "main".
  std::function<void()> hook_main_window;
  // Routes every "automation-event" the application emits to
  // tray::on_automation_event as well.
  std::function<void()> listen_automation_events;
};

// Runs the set-up step with the hooks in app.state<ShellHooks>(). The error is the
// menu's; start-up then ends with "Failed to setup app: {}". A tray that cannot be
// built is reported on stderr as "[build_tray] {}" and start-up goes on.
std::expected<void, std::string> run(core::App& app);

// The steps, exposed for tests. None of them fails.
void ensure_skills_layout(const core::Context& ctx);
void ensure_agent_permissions();

// The agents' permission file, byte for byte.
extern const std::string_view kAgentPermissions;

}  // namespace setup
