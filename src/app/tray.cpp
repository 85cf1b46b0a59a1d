/*
 * Turns run counters and the keep-awake flag into the tray's menu and title, and turns menu clicks
 * and automation events into changes of that state. Each handler changes the counters under the
 * mutex, releases it, and calls refresh(), which takes a new snapshot and gives the shell the
 * whole menu and title again. The keep-awake flag belongs to the power module, whose listener, set
 * in build_tray(), also leads to refresh().
 */
#include "app/tray.h"

#include <cstdlib>

#include "app/shell_api.h"
#include "base/json_util.h"
#include "base/logging.h"
#include "base/tasks.h"
#include "core/app.h"
#include "core/embedded.h"
#include "core/power.h"

namespace tray {

namespace {

struct Wiring {
  std::mutex m;
  KeepAwakeApply apply;
};

std::string plural(size_t n) { return n == 1 ? "" : "s"; }

}  // namespace

std::string title(const Snapshot& s) {
  // Runs in progress win over unseen results, here and in status_line: 2 running and 3 unseen give
  // the filled mark and "Running 2 automations".
  if (s.running > 0) return "\u25CF";
  if (s.unseen > 0) return "\u2022";
  return "";
}

std::string status_line(const Snapshot& s) {
  if (s.running > 0) return "Running " + std::to_string(s.running) + " automation" + plural(s.running);
  if (s.unseen > 0) return std::to_string(s.unseen) + " new result" + plural(s.unseen);
  return "No automations running";
}

std::vector<Item> menu_items(const Snapshot& s) {
  using K = Item::Kind;
  // on_menu_event matches these ids, so the two lists must change together. The status row is
  // disabled and has no branch there.
  return {
      {K::Item, "tray_open", "Open ZudoZudevu", true, false},
      {K::Separator, "", "", true, false},
      {K::Item, "tray_status", status_line(s), false, false},
      {K::Check, "tray_keep_awake", "Keep agents running", true, s.keep_awake},
      {K::Separator, "", "", true, false},
      {K::Item, "tray_check_updates", "Check for Updates\u2026", true, false},
      {K::Item, "tray_quit", "Quit ZudoZudevu", true, false},
  };
}

Snapshot snapshot(core::App& app) {
  auto& st = app.state<TrayStatus>();
  Snapshot s;
  {
    std::lock_guard lk(st.m);
    s.running = st.running;
    s.unseen = st.unseen;
  }
  s.keep_awake = power::keep_awake_cached(app);
  return s;
}

std::string_view icon_png() { return embedded::tray_icon_png(); }

void set_keep_awake_apply(core::App& app, KeepAwakeApply fn) {
  auto& w = app.state<Wiring>();
  std::lock_guard lk(w.m);
  w.apply = std::move(fn);
}

std::vector<Item> build_menu(core::App& app) { return menu_items(snapshot(app)); }

std::expected<void, std::string> build_tray(core::App& app) {
  // Registered before the tray is created; while the shell reports no tray, refresh returns
  // without doing anything.
  power::on_keep_awake_cached(app, [&app] { refresh(app); });
  auto png = icon_png();
  if (!png.starts_with("\x89PNG\r\n\x1a\n")) {
    // The image is part of the executable: a broken one is a build defect.
    logging::line("build_tray", "bundled tray icon should decode");
    std::abort();
  }
  auto items = build_menu(app);
  auto* sh = app::shell(app);
  // Without a shell there is nothing to create, and that counts as success.
  if (!sh) return {};
  auto r = sh->create_tray(png, kTooltip, items);
  if (!r) return r;
  // create_tray is given no title, so this sets it, and it also picks up counts that changed after
  // `items` was built.
  refresh(app);
  return {};
}

void refresh(core::App& app) {
  auto* sh = app::shell(app);
  if (!sh || !sh->has_tray()) return;
  (void)sh->set_tray_menu(build_menu(app));
  (void)sh->set_tray_title(title(snapshot(app)));
}

void clear_unseen(core::App& app) {
  auto& st = app.state<TrayStatus>();
  {
    std::lock_guard lk(st.m);
    if (st.unseen == 0) return;
    st.unseen = 0;
  }
  // Called after the lock's block ends: snapshot() locks the same mutex, and a thread must not
  // lock a std::mutex it already holds.
  refresh(app);
}

void note_run_started(core::App& app) {
  auto& st = app.state<TrayStatus>();
  {
    std::lock_guard lk(st.m);
    ++st.running;
  }
  refresh(app);
}

void note_run_finished(core::App& app) {
  auto* sh = app::shell(app);
  bool focused = sh && sh->main_has_focus();
  auto& st = app.state<TrayStatus>();
  {
    std::lock_guard lk(st.m);
    // The counter is unsigned, so without this check a finish with no counted start would wrap it
    // to a huge number.
    if (st.running > 0) --st.running;
    // Without a shell the window counts as unfocused, and the result as unseen.
    if (!focused) ++st.unseen;
  }
  refresh(app);
}

void show_main(core::App& app) {
  auto* sh = app::shell(app);
  if (!sh || !sh->has_main_window()) return;
  (void)sh->show_main();
  (void)sh->focus_main();
}

void on_menu_event(core::App& app, std::string_view id) {
  if (id == "tray_open") {
    show_main(app);
    clear_unseen(app);
  } else if (id == "tray_quit") {
    if (auto* sh = app::shell(app)) sh->quit(0);
  } else if (id == "tray_check_updates") {
    show_main(app);
    app.emit("menu:check_updates", nullptr);
  } else if (id == "tray_keep_awake") {
    bool want = !snapshot(app).keep_awake;
    KeepAwakeApply apply;
    {
      auto& w = app.state<Wiring>();
      std::lock_guard lk(w.m);
      // Copied out so that the function runs later without the lock held.
      apply = w.apply;
    }
    // When the function is unset or fails, the cached flag is left alone and refresh sets the
    // check mark from it again.
    tasks::spawn([&app, want, apply] {
      // A change refreshes through the cached switch's listener.
      if (apply && apply(want)) power::set_keep_awake_cached(app, want);
      else refresh(app);
    });
  }
}

void on_automation_event(core::App& app, std::string_view payload_text) {
  auto v = json_util::parse(payload_text);
  if (!v || !v->is_object()) return;
  auto it = v->find("status");
  if (it == v->end() || !it->is_string()) return;
  const auto& status = it->get_ref<const std::string&>();
  if (status == "running") note_run_started(app);
  else if (status == "done") note_run_finished(app);
}

}  // namespace tray
