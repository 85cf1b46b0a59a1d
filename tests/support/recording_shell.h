// A desktop shell for tests: records what native logic asked of it.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "app/shell_api.h"

namespace testenv {

// Stands in for the desktop without opening anything: the flags and show_error choose what the
// methods answer, and the vectors collect what was asked. Window and quit calls go through note,
// while menus and titles go to their own lists. The mutex covers the recording and take_calls; the
// public fields are plain, so set them before other threads use the shell and read them once those
// are done.
class RecordingShell : public app::ShellApi {
 public:
  bool window = true;
  bool focused = false;
  bool tray_ok = true;
  std::string show_error;  // when set, show_main and focus_main fail with it

  std::vector<std::string> calls;                   // "show_main", "focus_main", "quit:0", ...
  std::vector<std::vector<menu::Submenu>> menus;    // each set_app_menu
  std::vector<std::vector<tray::Item>> tray_menus;  // create_tray and each set_tray_menu
  std::vector<std::string> titles;                  // each set_tray_title
  bool tray = false;

  bool has_main_window() override { return window; }
  std::expected<void, std::string> show_main() override { return note("show_main"); }
  std::expected<void, std::string> focus_main() override { return note("focus_main"); }

  bool main_has_focus() override { return window && focused; }
  std::expected<void, std::string> set_app_menu(const std::vector<menu::Submenu>& m) override {
    std::lock_guard lk(m_);
    menus.push_back(m);
    return {};
  }
  std::expected<void, std::string> create_tray(std::string_view, const std::string&,
                                               const std::vector<tray::Item>& items) override {
    std::lock_guard lk(m_);
    // A refused tray records no menu and leaves has_tray false.
    if (!tray_ok) return std::unexpected(std::string("no tray here"));
    tray = true;
    tray_menus.push_back(items);
    return {};
  }
  bool has_tray() override { return tray; }
  std::expected<void, std::string> set_tray_menu(const std::vector<tray::Item>& items) override {
    std::lock_guard lk(m_);
    // Recorded whether or not a tray exists, in one list with the menu from create_tray.
    tray_menus.push_back(items);
    return {};
  }
  std::expected<void, std::string> set_tray_title(const std::string& t) override {
    std::lock_guard lk(m_);
    titles.push_back(t);
    return {};
  }
  void quit(int code) override { note("quit:" + std::to_string(code)); }

  std::vector<std::string> take_calls() {
    std::lock_guard lk(m_);
    // Leaves the list empty, so the next take returns only newer calls.
    return std::exchange(calls, {});
  }

 private:
  std::expected<void, std::string> note(std::string c) {
    std::lock_guard lk(m_);
    // Worked out before the string is moved into the list. The call is recorded even when it then
    // fails with show_error; quit never fails.
    bool window_call = c == "show_main" || c == "focus_main";
    calls.push_back(std::move(c));
    if (window_call && !show_error.empty()) return std::unexpected(show_error);
    return {};
  }
  std::mutex m_;
};

}  // namespace testenv
