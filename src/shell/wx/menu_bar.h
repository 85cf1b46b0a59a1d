// The application menu bar (wx): built from the menu model onto the main
// window's frame, and what each of its commands does. Custom entries go back to
// the model by their id; the standard ones (edit commands, window commands,
// About, Quit) act here. GUI thread only.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/menu.h"

class wxFrame;
class wxMenu;
class wxWebView;
class wxCommandEvent;

namespace menu_bar {

class MenuBar {
 public:
  struct Actions {
    std::function<void(const std::string& id)> custom;  // a custom entry, by its id
    std::function<void()> quit;
  };

  // Replaces the frame's menu bar with one built from `menus`; the frame's inner
  // size stays what it was, so the bar adds to the window rather than taking
  // from the page.
  void install(wxFrame& frame, const std::vector<menu::Submenu>& menus);

  // One menu command on the frame (web may be null).
  void handle(wxCommandEvent& e, wxFrame& frame, wxWebView* web, const Actions& actions);

 private:
  void append_standard(wxMenu* m, const menu::Entry& e);

  std::map<int, std::string> custom_ids_;
  std::optional<int> hide_id_, fullscreen_id_;
};

}  // namespace menu_bar
