// The tray icon: its state (run counters, and the keep-awake flag it shows), the menu and
// title built from that state, and the handlers that change it. The desktop shell
// only realises what these functions ask for.
#pragma once
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace core {
class App;
}

namespace tray {

// Managed state; the mutex guards one read or update of the counters and is
// never held across a call into the shell. The keep-awake flag is the power
// module's cached switch.
struct TrayStatus {
  std::mutex m;
  size_t running = 0;
  size_t unseen = 0;
};

struct Snapshot {
  size_t running = 0;
  size_t unseen = 0;
  bool keep_awake = false;
};

struct Item {
  enum class Kind { Item, Check, Separator } kind = Kind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
};

inline constexpr const char* kTrayId = "main-tray";
inline constexpr const char* kTooltip = "ZudoZudevu";

// "●" while runs are in progress, "•" while results are unseen, else "".
std::string title(const Snapshot& s);
std::string status_line(const Snapshot& s);
std::vector<Item> menu_items(const Snapshot& s);

Snapshot snapshot(core::App& app);

// The embedded tray image (PNG).
std::string_view icon_png();

// How the tray switches keep-awake on or off (the power module's apply step);
// unset, the toggle changes nothing and only refreshes.
using KeepAwakeApply = std::function<std::expected<void, std::string>(bool)>;
void set_keep_awake_apply(core::App& app, KeepAwakeApply fn);

std::vector<Item> build_menu(core::App& app);
std::expected<void, std::string> build_tray(core::App& app);
void refresh(core::App& app);
void clear_unseen(core::App& app);
void note_run_started(core::App& app);
void note_run_finished(core::App& app);
void show_main(core::App& app);
void on_menu_event(core::App& app, std::string_view id);
// The `automation-event` listener, given the payload as JSON text.
void on_automation_event(core::App& app, std::string_view payload_text);

}  // namespace tray
