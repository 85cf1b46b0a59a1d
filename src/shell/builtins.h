// The shell's built-in commands that the page calls ("plugin:group|command"):
// opening a URL outside the application, zoom, the application's name and
// version, notification permission, restart, window dragging and the updater. The permission
// set decides first which of them the page may call at all.
#pragma once
#include <expected>
#include <map>
#include <string>

#include "base/json.h"
#include "core/dispatcher.h"

namespace builtins {

// What the built-ins need of the window; called on the GUI thread.
class Host {
 public:
  virtual ~Host() = default;
  virtual void set_zoom(double factor) = 0;
  virtual void toggle_maximize() = 0;
  virtual void start_dragging() = 0;
  // Starts a new instance of the application (the installed executable, which an
  // update may have replaced, with this process's arguments) and ends this one;
  // never returns to the page.
  virtual void restart() = 0;
  // Runs one of the updater group's built-ins ("check", "download", ...), which
  // the update subsystem answers; false when the group has no such command. The
  // host wires it up so that this layer needs no subsystem above it.
  virtual bool updater(core::App& app, const std::string& command, core::Resolver resolve) = 0;
};

// Every built-in by its full name ("plugin:app|version") with the argument keys
// it reads, declared as the application's commands declare theirs.
const std::map<std::string, core::ArgKeys>& commands();

// Runs an allowed built-in (the caller checked the permission set). Unknown
// built-ins answer "Command {} not found".
void invoke(core::App& app, Host& host, const std::string& name, const json& args, core::Resolver resolve);

// Opens a URL with the system's opener when the opener scope allows it; the
// answer comes once the opener has handed it over.
void open_url(const std::string& url, core::Resolver resolve);
// The opener program: "open" on macOS, "xdg-open" elsewhere.
std::string opener_program();

}  // namespace builtins
