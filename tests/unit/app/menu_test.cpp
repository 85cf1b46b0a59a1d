/*
 * Tests what each application menu item does when chosen and how the menu is laid out on each
 * platform. The event tests pass an item id to on_app_menu_event and then look at two records, the
 * events in the sink and the calls on the shell. Items meant for the page emit one event and leave
 * the shell alone, while show_main does the opposite. The layout tests flatten the menu model into
 * strings and compare whole lists.
 */
#include "app/menu.h"

#include <gtest/gtest.h>

#include "support/recording_shell.h"
#include "support/recording_sink.h"

namespace {

// The sink is declared before the application, which is constructed with it.
struct Fixture {
  testenv::RecordingSink sink;
  core::App application{core::Context{}, sink};
  testenv::RecordingShell shell;
  // The shell is handed over by address, so a fixture must not be copied or moved once built.
  Fixture() { app::set_shell(application, &shell); }
};

// Turns entries into strings: a separator is "-", a custom item is id|label|accelerator, a
// standard item is std: and its label. Without an accelerator a custom item ends in a bar, as in
// "open_docs|ZudoZudevu Docs|".
std::vector<std::string> labels(const menu::Submenu& m) {
  std::vector<std::string> out;
  for (auto& e : m.entries) {
    using K = menu::Entry::Kind;
    if (e.kind == K::Separator) out.push_back("-");
    else if (e.kind == K::Custom) out.push_back(e.id + "|" + e.label + "|" + e.accelerator);
    else out.push_back("std:" + e.label);
  }
  return out;
}

}  // namespace

TEST(AppMenu, ItemsAndEventsTable) {
  // Several ids may share one event and differ in the payload: view_chat and view_skills both emit
  // menu:view, with "chat" and "skills". A nullptr payload is JSON null.
  struct Case {
    std::string id, event;
    ojson payload;
  } cases[] = {
      {"new_chat", "menu:new_chat", nullptr},
      {"preferences", "menu:preferences", nullptr},
      {"check_updates", "menu:check_updates", nullptr},
      {"command_palette", "menu:command_palette", nullptr},
      {"view_chat", "menu:view", "chat"},
      {"view_skills", "menu:view", "skills"},
      {"view_artifacts", "menu:view", "artifacts"},
      {"view_automations", "menu:view", "automations"},
      {"view_wallets", "menu:view", "wallets"},
      {"nav_back", "menu:nav", "back"},
      {"nav_forward", "menu:nav", "forward"},
  };
  for (auto& c : cases) {
    // A new fixture for each case, so that the count of one event below covers this id alone.
    Fixture f;
    menu::on_app_menu_event(f.application, c.id);
    auto ev = f.sink.events();
    ASSERT_EQ(ev.size(), 1u) << c.id;
    EXPECT_EQ(ev[0].name, c.event) << c.id;
    EXPECT_EQ(ev[0].payload, c.payload) << c.id;
    EXPECT_TRUE(f.shell.take_calls().empty()) << c.id;
  }
}

TEST(AppMenu, LinksAreWebAddresses) {
  Fixture f;
  menu::on_app_menu_event(f.application, "open_docs");
  menu::on_app_menu_event(f.application, "report_issue");
  auto ev = f.sink.named("menu:open_url");
  ASSERT_EQ(ev.size(), 2u);
  // Events are kept in order, so the first belongs to open_docs. Only the scheme and the ending
  // are checked, which leaves the host free to change.
  std::string docs = ev[0].payload.get<std::string>(), issue = ev[1].payload.get<std::string>();
  EXPECT_TRUE(docs.starts_with("https://") && docs.ends_with("/agents")) << docs;
  EXPECT_TRUE(issue.starts_with("https://") && issue.ends_with("/issues/new")) << issue;
}

TEST(AppMenu, ShowMainActsNativelyAndEmitsNothing) {
  Fixture f;
  menu::on_app_menu_event(f.application, "show_main");
  EXPECT_EQ(f.shell.take_calls(), (std::vector<std::string>{"show_main", "focus_main"}));
  // With no main window there is nothing to show or focus, so the same id makes no call at all.
  f.shell.window = false;
  menu::on_app_menu_event(f.application, "show_main");
  EXPECT_TRUE(f.shell.take_calls().empty());

  // Standard items, the tray's ids, near-misses: nothing at all.
  for (auto id : {"", "quit", "about", "tray_open", "tray_quit", "View_chat", "new_chat ", "view_", "view_other"})
    menu::on_app_menu_event(f.application, id);
  // Covers the whole test so far, including both show_main calls.
  EXPECT_TRUE(f.sink.events().empty());
  EXPECT_TRUE(f.shell.take_calls().empty());

  app::set_shell(f.application, nullptr);
  menu::on_app_menu_event(f.application, "show_main");  // no shell: nothing to show
}

TEST(AppMenu, MacLayoutInOrder) {
  auto menus = menu::app_menu(menu::Platform::MacOS);
  std::vector<std::string> titles;
  for (auto& m : menus) titles.push_back(m.title);
  // Must stop the test on a mismatch, since the checks below index all six menus.
  ASSERT_EQ(titles, (std::vector<std::string>{"ZudoZudevu", "File", "Edit", "View", "Window", "Help"}));
  // A bare "std:" is a standard item without a label of its own, so for those this checks the
  // place and not which item it is.
  EXPECT_EQ(labels(menus[0]),
            (std::vector<std::string>{"std:About ZudoZudevu", "-", "check_updates|Check for Updates\u2026|", "-",
                                      "preferences|Preferences\u2026|CmdOrCtrl+,", "-", "std:", "-",
                                      "std:", "std:", "std:", "-", "std:"}));
  EXPECT_EQ(labels(menus[1]), (std::vector<std::string>{"new_chat|New Chat|CmdOrCtrl+N", "std:Close Window"}));
  EXPECT_EQ(menus[2].entries.size(), 7u);
  EXPECT_EQ(
      labels(menus[3]),
      (std::vector<std::string>{"command_palette|Command Palette\u2026|CmdOrCtrl+K", "-", "view_chat|Chat|CmdOrCtrl+1",
                                "view_skills|Skills|CmdOrCtrl+2", "view_artifacts|Artifacts|CmdOrCtrl+3",
                                "view_automations|Automations|CmdOrCtrl+4", "view_wallets|Wallets|CmdOrCtrl+5", "-",
                                "nav_back|Back|CmdOrCtrl+[", "nav_forward|Forward|CmdOrCtrl+]", "-", "std:"}));
  // The last entry is a custom item among standard ones; its id is the one that brings back the
  // main window.
  EXPECT_EQ(labels(menus[4]), (std::vector<std::string>{"std:", "std:", "-", "show_main|ZudoZudevu|"}));
  EXPECT_EQ(labels(menus[5]),
            (std::vector<std::string>{"open_docs|ZudoZudevu Docs|", "report_issue|Report an Issue\u2026|"}));
  // The version is pinned here and has to be changed together with the one the application
  // reports.
  EXPECT_EQ(menu::about_version(), "1.1.30");
}

TEST(AppMenu, LinuxLeavesOutWhatMeansNothingThere) {
  auto mac = menu::app_menu(menu::Platform::MacOS);
  auto lin = menu::app_menu(menu::Platform::Linux);
  ASSERT_EQ(lin.size(), 6u);
  ASSERT_EQ(mac.size(), 6u);
  // Bare labels would not tell the standard items apart, so their kinds are collected instead.
  std::vector<menu::Standard> app_items;
  for (auto& e : lin[0].entries)
    if (e.kind == menu::Entry::Kind::Standard) app_items.push_back(e.standard);
  EXPECT_EQ(app_items, (std::vector{menu::Standard::About, menu::Standard::Hide, menu::Standard::Quit}));
  // Leaving out an item between two separators must take one of them along. Starting at 1 compares
  // each entry with the one before it.
  for (auto& m : lin)
    for (size_t i = 1; i < m.entries.size(); ++i)
      EXPECT_FALSE(m.entries[i].kind == menu::Entry::Kind::Separator &&
                   m.entries[i - 1].kind == menu::Entry::Kind::Separator)
          << m.title;
  // Only the first menu may differ between the platforms.
  for (size_t i = 1; i < 6; ++i) EXPECT_EQ(labels(lin[i]), labels(mac[i]));
}

TEST(AppMenu, InstallSetsTheModelOnTheShell) {
  Fixture f;
  ASSERT_TRUE(menu::install_menu(f.application));
  ASSERT_EQ(f.shell.menus.size(), 1u);
  // Both layouts have six menus, so this holds on either platform.
  EXPECT_EQ(f.shell.menus[0].size(), 6u);
}
