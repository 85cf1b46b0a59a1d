// The shell's built-in commands that the page calls ("plugin:group|command"):
// opening a URL outside the application, zoom, the application's name and
// version, notification permission, restart, window dragging and the updater. The permission
// set decides first which of them the page may call at all.
#pragma once
#include <expected>
#include <map>
#include <string>
#include <string_view>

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

// Opens a URL with the system's opener when it is a well-formed address the
// opener scope allows; the answer comes once the opener has handed it over.
void open_url(const std::string& url, core::Resolver resolve);
// What open_url hands to the opener, or its refusal ("Not allowed to open url
// {url cut to core::kEchoChars}", with the reason when the address is
// malformed). Refused: anything that does not parse as a URL (a scheme, and a
// host for web addresses), holds white space, control or bidirectional
// control characters, is not UTF-8 or is longer than 64 KiB. A mailto: address
// keeps only its recipients, subject and body.
std::expected<std::string, std::string> opener_address(std::string_view url);

// The zoom factors set_webview_zoom accepts: the page's own range.
inline constexpr double kZoomMin = 0.5;
inline constexpr double kZoomMax = 2.5;
inline constexpr const char* kZoomRangeText = "zoom factor must be a number from 0.5 to 2.5";
// The opener program: "open" on macOS, "xdg-open" elsewhere.
std::string opener_program();

}  // namespace builtins
