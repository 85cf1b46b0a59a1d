// The application menu: a model of the menu bar (submenus, items, accelerators)
// that the desktop shell realises, and the handler that turns chosen items into
// `menu:` events for the page.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace core {
class App;
}

namespace menu {

// Items the platform supplies and acts on itself; they send no events.
enum class Standard {
  About,
  Services,
  Hide,
  HideOthers,
  ShowAll,
  Quit,
  CloseWindow,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Fullscreen,
  Minimize,
  Zoom,
};

struct Entry {
  enum class Kind { Custom, Standard, Separator } kind = Kind::Custom;
  std::string id;           // custom items only
  std::string label;        // custom items, and standard ones that carry their own label
  std::string accelerator;  // "CmdOrCtrl+N" form; empty for none (custom) or the platform's (standard)
  Standard standard = Standard::About;
};

struct Submenu {
  std::string title;
  std::vector<Entry> entries;
};

enum class Platform { MacOS, Linux };
Platform current_platform();

// The six submenus in order. On Linux the items that mean nothing there
// (Services, Hide Others, Show All) are left out, without doubled separators.
std::vector<Submenu> app_menu(Platform platform);

// What choosing an item does.
struct Action {
  enum class Kind { Emit, ShowMain } kind = Kind::Emit;
  std::string event;        // for Emit
  ojson payload = nullptr;  // for Emit
};
// nullopt for ids the menu does not own (standard items, the tray's, unknown).
std::optional<Action> action_for(std::string_view id);

// Builds the menu bar and sets it on the shell. The first error of the shell is
// returned. Without a shell there is nothing to install and it succeeds.
std::expected<void, std::string> install_menu(core::App& app);
// The menu's handler: emits the item's event, or shows and focuses "main".
void on_app_menu_event(core::App& app, std::string_view id);

// The About panel's name and version.
inline constexpr const char* kAboutName = "ZudoZudevu";
std::string about_version();

}  // namespace menu
