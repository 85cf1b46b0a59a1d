// What native logic asks of the desktop shell: the main window, the application
// menu, the tray icon and quitting. The wx shell implements it; tests put in a
// recording one. Every method may be called from any thread: the implementation
// runs the work on the GUI thread and waits for it, so what a method answers is
// the outcome of work that has run (an error when it failed). While the
// application shuts down (its event loop gone) a call from another thread
// answers an error, or false, instead of waiting.
#pragma once
#include <expected>
#include <string>
#include <vector>

#include "app/menu.h"
#include "app/tray.h"
#include "core/app.h"

namespace app {

class ShellApi {
 public:
  virtual ~ShellApi() = default;

  // The window "main". The show/focus calls do nothing when it does not exist.
  virtual bool has_main_window() = 0;
  virtual std::expected<void, std::string> show_main() = 0;
  virtual std::expected<void, std::string> focus_main() = 0;
  // False when there is no window "main" or it is not the active window.
  virtual bool main_has_focus() = 0;

  // Builds the menu bar from the model and sets it as the application's menu.
  virtual std::expected<void, std::string> set_app_menu(const std::vector<menu::Submenu>& menus) = 0;

  // Creates the tray icon once, with its image (PNG bytes), tooltip and menu.
  virtual std::expected<void, std::string> create_tray(std::string_view png, const std::string& tooltip,
                                                       const std::vector<tray::Item>& items) = 0;
  virtual bool has_tray() = 0;
  virtual std::expected<void, std::string> set_tray_menu(const std::vector<tray::Item>& items) = 0;
  virtual std::expected<void, std::string> set_tray_title(const std::string& title) = 0;

  // Ends the application with this exit code once the event loop unwinds.
  virtual void quit(int code) = 0;
};

// The shell that `app` talks to; nullptr before the shell exists (and in tests
// that run without one), in which case window, menu and tray calls do nothing.
ShellApi* shell(core::App& app);
void set_shell(core::App& app, ShellApi* api);

}  // namespace app
