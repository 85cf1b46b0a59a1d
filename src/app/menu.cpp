/*
 * Describes the menu bar as plain data and turns a chosen item's id into either an event or a
 * window call. app_menu writes the ids and action_for reads them back; only the string ties them
 * together, so a new custom item needs a branch there or choosing it does nothing. install_menu
 * hands the model to the shell, and on_app_menu_event later takes an id and carries out its
 * action. No state is kept here between calls.
 */
#include "app/menu.h"

#include "app/shell_api.h"
#include "core/app.h"
#include "core/config.h"

namespace menu {

namespace {

// Standard::About is mere filler in custom items and separators, so check kind before reading
// standard.
Entry custom(std::string id, std::string label, std::string accel = "") {
  return Entry{Entry::Kind::Custom, std::move(id), std::move(label), std::move(accel), Standard::About};
}
Entry standard(Standard s, std::string label = "") { return Entry{Entry::Kind::Standard, "", std::move(label), "", s}; }
Entry separator() { return Entry{Entry::Kind::Separator, "", "", "", Standard::About}; }

bool linux_only_lacks(const Entry& e) {
  return e.kind == Entry::Kind::Standard &&
         (e.standard == Standard::Services || e.standard == Standard::HideOthers || e.standard == Standard::ShowAll);
}

}  // namespace

// Decided at compile time: every build that is not for Apple counts as Linux.
Platform current_platform() {
#ifdef __APPLE__
  return Platform::MacOS;
#else
  return Platform::Linux;
#endif
}

std::string about_version() { return config::identity().version; }

std::vector<Submenu> app_menu(Platform platform) {
  std::vector<Submenu> menus = {
      {"ZudoZudevu",
       {standard(Standard::About, "About ZudoZudevu"), separator(), custom("check_updates", "Check for Updates\u2026"),
        separator(), custom("preferences", "Preferences\u2026", "CmdOrCtrl+,"), separator(),
        standard(Standard::Services), separator(), standard(Standard::Hide), standard(Standard::HideOthers),
        standard(Standard::ShowAll), separator(), standard(Standard::Quit)}},
      {"File", {custom("new_chat", "New Chat", "CmdOrCtrl+N"), standard(Standard::CloseWindow, "Close Window")}},
      {"Edit",
       {standard(Standard::Undo), standard(Standard::Redo), separator(), standard(Standard::Cut),
        standard(Standard::Copy), standard(Standard::Paste), standard(Standard::SelectAll)}},
      {"View",
       {custom("command_palette", "Command Palette\u2026", "CmdOrCtrl+K"), separator(),
        custom("view_chat", "Chat", "CmdOrCtrl+1"), custom("view_skills", "Skills", "CmdOrCtrl+2"),
        custom("view_artifacts", "Artifacts", "CmdOrCtrl+3"), custom("view_automations", "Automations", "CmdOrCtrl+4"),
        custom("view_wallets", "Wallets", "CmdOrCtrl+5"), separator(), custom("nav_back", "Back", "CmdOrCtrl+["),
        custom("nav_forward", "Forward", "CmdOrCtrl+]"), separator(), standard(Standard::Fullscreen)}},
      {"Window",
       {standard(Standard::Minimize), standard(Standard::Zoom), separator(), custom("show_main", "ZudoZudevu")}},
      {"Help", {custom("open_docs", "ZudoZudevu Docs"), custom("report_issue", "Report an Issue\u2026")}},
  };
  if (platform == Platform::Linux) {
    for (auto& m : menus) {
      std::vector<Entry> kept;
      for (auto& e : m.entries) {
        if (linux_only_lacks(e)) continue;
        // Dropping Services brings the separators on its two sides together, and the second is
        // skipped here. The one after Show All stays, because Hide is by then the last kept entry.
        // The first submenu thus shrinks from 13 entries to 9.
        if (e.kind == Entry::Kind::Separator && !kept.empty() && kept.back().kind == Entry::Kind::Separator) continue;
        kept.push_back(std::move(e));
      }
      m.entries = std::move(kept);
    }
  }
  return menus;
}

std::optional<Action> action_for(std::string_view id) {
  auto emit = [](std::string event, ojson payload = nullptr) {
    return Action{Action::Kind::Emit, std::move(event), std::move(payload)};
  };
  if (id == "new_chat") return emit("menu:new_chat");
  if (id == "preferences") return emit("menu:preferences");
  if (id == "check_updates") return emit("menu:check_updates");
  if (id == "command_palette") return emit("menu:command_palette");
  // The ids are listed in full, so an unknown "view_" id falls through to nullopt instead of
  // reaching the page.
  if (id == "view_chat" || id == "view_skills" || id == "view_artifacts" || id == "view_automations" ||
      id == "view_wallets") {
    // Cuts the five characters of the prefix: "view_skills" gives the payload "skills". Renaming
    // such an id therefore changes what the page receives.
    std::string_view rest = id.substr(id.find("view_") + 5);
    return emit("menu:view", ojson(std::string(rest)));
  }
  if (id == "nav_back") return emit("menu:nav", "back");
  if (id == "nav_forward") return emit("menu:nav", "forward");
  if (id == "open_docs") return emit("menu:open_url", config::identity().docs_url);
  if (id == "report_issue") return emit("menu:open_url", config::identity().new_issue_url);
  if (id == "show_main") return Action{Action::Kind::ShowMain, "", nullptr};
  return std::nullopt;
}

std::expected<void, std::string> install_menu(core::App& app) {
  auto* sh = app::shell(app);
  if (!sh) return {};
  return sh->set_app_menu(app_menu(current_platform()));
}

void on_app_menu_event(core::App& app, std::string_view id) {
  auto action = action_for(id);
  if (!action) return;
  if (action->kind == Action::Kind::Emit) {
    app.emit(action->event, action->payload);
    return;
  }
  auto* sh = app::shell(app);
  // Only showing the window needs a shell; events were already emitted above without one. Both
  // results are dropped, so a failed show does not prevent the attempt to focus.
  if (!sh || !sh->has_main_window()) return;
  (void)sh->show_main();
  (void)sh->focus_main();
}

}  // namespace menu
