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

#include "app/app.h"

namespace setup {

// What the desktop shell lends the set-up step. The shell fills
// app.state<ShellHooks>() before it calls run() and never changes it after; any
// hook may stay empty (the test driver has no window, menu or tray).
struct ShellHooks {
  // Attaches the main window's handler: a close request hides the window, gaining
  // the focus clears the tray's unseen count. Does nothing without a window "main".
  std::function<void()> hook_main_window;
  // Installs the application menu. An error ends start-up.
  std::function<std::expected<void, std::string>()> install_menu;
  // Builds the tray. An error is reported on stderr as "[build_tray] {}" and
  // start-up goes on without a tray.
  std::function<std::expected<void, std::string>()> build_tray;
  // Registers the tray's listener for "automation-event".
  std::function<void()> listen_automation_events;
  // Shows the system's keep-awake switch in the tray's check item. Called from a
  // task once at start, and by set_keep_awake after a successful change.
  std::function<void(bool)> set_keep_awake_cached;
};

// Runs the set-up step with the hooks in app.state<ShellHooks>(). The error is the
// menu's; start-up then ends with "Failed to setup app: {}".
std::expected<void, std::string> run(app::App& app);

// The steps, exposed for tests. None of them fails.
void ensure_skills_layout(const app::Context& ctx);
void ensure_agent_permissions();

// The agents' permission file, byte for byte.
extern const std::string_view kAgentPermissions;

}  // namespace setup
