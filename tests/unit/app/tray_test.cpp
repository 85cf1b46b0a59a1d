/*
 * Checks the tray's title, menu and counters. Automation events change the running and unseen
 * counts held for the application, and a change is pushed to the shell as a new title and menu,
 * which the recording shell stores for the tests to read. Menu clicks go the other way: an item id
 * leads to shell calls, an emitted event or a keep-awake request. The shell must be set on the
 * application before the tray is built, and background tasks must be idle before a toggle's result
 * is read.
 */
#include "app/tray.h"

#include <gtest/gtest.h>

#include "base/tasks.h"
#include "core/power.h"
#include "support/recording_shell.h"
#include "support/recording_sink.h"

using namespace std::chrono_literals;

namespace {

// An application with a built tray. The sink is declared before the application because members
// are built in that order and the application's initializer takes the sink.
struct Fixture {
  testenv::RecordingSink sink;
  core::App application{core::Context{}, sink};
  testenv::RecordingShell shell;
  Fixture() {
    app::set_shell(application, &shell);
    EXPECT_TRUE(tray::build_tray(application));
  }
  tray::Snapshot snap() { return tray::snapshot(application); }
  // Item i of the menu the tray shows now; a failure and a blank item when there is none.
  tray::Item item(size_t i) {
    if (shell.tray_menus.empty() || shell.tray_menus.back().size() <= i) {
      ADD_FAILURE() << "the tray shows no menu item " << i;
      return {};
    }
    return shell.tray_menus.back()[i];
  }
  // Index 2 is the status line and index 3 the keep-awake check, by the order that
  // MenuItemsInOrder pins; moving an item means changing these indexes too.
  std::string status() { return item(2).text; }
  std::string title() {
    // An empty title is a valid value (nothing running, nothing unseen), so a title that was never
    // set is reported as a failure instead of returned as "".
    if (shell.titles.empty()) {
      ADD_FAILURE() << "no tray title was set";
      return "(none)";
    }
    return shell.titles.back();
  }
  void event(std::string_view payload) { tray::on_automation_event(application, payload); }
};

}  // namespace

TEST(Tray, TitleAndStatusLineTable) {
  // Running work hides unseen results: with 2 running and 5 unseen, both the title and the line
  // speak only of the 2. Unseen results show once nothing runs, and a count of 1 takes the
  // singular.
  struct Case {
    size_t running, unseen;
    std::string title, line;
  } cases[] = {
      {0, 0, "", "No automations running"},      {1, 0, "\u25CF", "Running 1 automation"},
      {2, 5, "\u25CF", "Running 2 automations"}, {0, 1, "\u2022", "1 new result"},
      {0, 4, "\u2022", "4 new results"},
  };
  for (auto& c : cases) {
    tray::Snapshot s{c.running, c.unseen, false};
    EXPECT_EQ(tray::title(s), c.title);
    EXPECT_EQ(tray::status_line(s), c.line);
  }
}

TEST(Tray, MenuItemsInOrder) {
  auto items = tray::menu_items({0, 0, true});
  std::vector<std::string> got;
  for (auto& i : items)
    got.push_back(i.id + "|" + i.text + "|" + (i.enabled ? "on" : "off") + (i.checked ? "|checked" : ""));
  EXPECT_EQ(
      got, (std::vector<std::string>{"tray_open|Open ZudoZudevu|on", "||on", "tray_status|No automations running|off",
                                     "tray_keep_awake|Keep agents running|on|checked", "||on",
                                     "tray_check_updates|Check for Updates\u2026|on", "tray_quit|Quit ZudoZudevu|on"}));
  // Stops the test on a wrong size, since the lines below index into the vector.
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[3].kind, tray::Item::Kind::Check);
  EXPECT_EQ(items[1].kind, tray::Item::Kind::Separator);
}

TEST(Tray, RunsCountedFromAutomationEvents) {
  Fixture f;
  EXPECT_EQ(f.title(), "");
  EXPECT_EQ(f.status(), "No automations running");

  f.event(R"({"id":"a","status":"running"})");
  EXPECT_EQ(f.title(), "\u25CF");
  EXPECT_EQ(f.status(), "Running 1 automation");
  f.event(R"({"id":"b","status":"running"})");
  EXPECT_EQ(f.status(), "Running 2 automations");
  // The event carries no id, yet the count drops from 2 to 1: runs are counted by status, not
  // matched by id.
  f.event(R"({"status":"done"})");  // window not focused
  EXPECT_EQ(f.title(), "\u25CF");
  EXPECT_EQ(f.status(), "Running 1 automation");
  EXPECT_EQ(f.snap().unseen, 1u);
  f.event(R"({"status":"done"})");
  EXPECT_EQ(f.title(), "\u2022");
  EXPECT_EQ(f.status(), "2 new results");

  // Anything else changes nothing.
  size_t refreshes = f.shell.titles.size();
  for (auto p : {R"({"status":"failed"})", R"({"status":1})", R"({"id":"x"})", "not json", R"("done")", "[]"})
    f.event(p);
  // Compares the number of titles pushed, not just the last one, so even a refresh with the same
  // text would be noticed.
  EXPECT_EQ(f.shell.titles.size(), refreshes);
  EXPECT_EQ(f.snap().running, 0u);
  EXPECT_EQ(f.snap().unseen, 2u);
}

TEST(Tray, FinishedRunWhileFocusedOrWithoutStart) {
  Fixture f;
  f.event(R"({"status":"running"})");
  f.shell.focused = true;
  f.event(R"({"status":"done"})");
  EXPECT_EQ(f.snap().running, 0u);
  EXPECT_EQ(f.snap().unseen, 0u);

  f.shell.focused = false;
  f.event(R"({"status":"done"})");  // no run before: running stays at 0
  EXPECT_EQ(f.snap().running, 0u);
  EXPECT_EQ(f.snap().unseen, 1u);

  f.shell.window = false;  // a missing window counts as not focused
  f.event(R"({"status":"done"})");
  EXPECT_EQ(f.snap().unseen, 2u);
}

TEST(Tray, OpenShowsAndClearsUnseen) {
  Fixture f;
  for (int i = 0; i < 3; ++i) f.event(R"({"status":"done"})");
  // Empties the recorded calls, so that the next check sees only what the click caused.
  f.shell.take_calls();
  tray::on_menu_event(f.application, "tray_open");
  EXPECT_EQ(f.shell.take_calls(), (std::vector<std::string>{"show_main", "focus_main"}));
  EXPECT_EQ(f.title(), "");
  EXPECT_EQ(f.status(), "No automations running");

  // Focus with nothing unseen does not rebuild the menu.
  size_t menus = f.shell.tray_menus.size();
  tray::clear_unseen(f.application);
  EXPECT_EQ(f.shell.tray_menus.size(), menus);
}

TEST(Tray, CheckUpdatesShowsAndEmitsOnce) {
  Fixture f;
  tray::on_menu_event(f.application, "tray_check_updates");
  EXPECT_EQ(f.shell.take_calls(), (std::vector<std::string>{"show_main", "focus_main"}));
  auto ev = f.sink.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].name, "menu:check_updates");
  EXPECT_TRUE(ev[0].payload.is_null());

  tray::on_menu_event(f.application, "tray_quit");
  EXPECT_EQ(f.shell.take_calls(), (std::vector<std::string>{"quit:0"}));
  // The status line is only a label and "new_chat" is not a tray id; neither may reach the shell
  // or emit anything.
  tray::on_menu_event(f.application, "tray_status");
  tray::on_menu_event(f.application, "new_chat");
  EXPECT_TRUE(f.shell.take_calls().empty());
  EXPECT_EQ(f.sink.events().size(), 1u);
}

TEST(Tray, KeepAwakeToggleFollowsTheApplyResult) {
  Fixture f;
  std::vector<bool> asked;
  bool succeed = true;
  // The callback holds references to asked and succeed, so both must outlive any toggle still in
  // progress. It receives the wanted state, the opposite of the current one: true at first, then
  // false.
  tray::set_keep_awake_apply(f.application, [&](bool on) -> std::expected<void, std::string> {
    asked.push_back(on);
    if (succeed) return {};
    return std::unexpected(std::string("User canceled"));
  });
  tray::on_menu_event(f.application, "tray_keep_awake");
  // The result is applied by a background task, so reading the snapshot before the tasks are idle
  // would race with it.
  ASSERT_TRUE(tasks::wait_idle(5s));
  EXPECT_TRUE(f.snap().keep_awake);
  EXPECT_TRUE(f.item(3).checked);

  succeed = false;  // a refused prompt: the check mark returns to the previous state
  size_t menus = f.shell.tray_menus.size();
  tray::on_menu_event(f.application, "tray_keep_awake");
  ASSERT_TRUE(tasks::wait_idle(5s));
  EXPECT_EQ(asked, (std::vector<bool>{true, false}));
  EXPECT_TRUE(f.snap().keep_awake);
  // The state stays true, but one more menu is still pushed: that push is what puts the check mark
  // back after the refused click.
  EXPECT_EQ(f.shell.tray_menus.size(), menus + 1);
  EXPECT_TRUE(f.item(3).checked);

  // Changing the cached state directly, with no click, must also update the menu.
  power::set_keep_awake_cached(f.application, false);
  EXPECT_FALSE(f.item(3).checked);
}

TEST(Tray, WithoutATrayCountersStillChange) {
  testenv::RecordingSink sink;
  core::App application{core::Context{}, sink};
  testenv::RecordingShell shell;
  // Has to be set before build_tray, which then returns the shell's error. Events are still
  // counted afterwards, but no title is pushed.
  shell.tray_ok = false;
  app::set_shell(application, &shell);
  EXPECT_EQ(tray::build_tray(application).error(), "no tray here");
  tray::on_automation_event(application, R"({"status":"running"})");
  EXPECT_EQ(tray::snapshot(application).running, 1u);
  EXPECT_TRUE(shell.titles.empty());
  EXPECT_TRUE(tray::icon_png().starts_with("\x89PNG"));
}
