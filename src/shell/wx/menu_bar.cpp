/*
 * Turns the menu model into a wxMenuBar and carries out the commands its entries send. install
 * fills one wxMenu per submenu: custom entries get a fresh control id, noted in custom_ids_, while
 * append_standard gives the others a stock wx id, or a fresh one kept in hide_id_ or
 * fullscreen_id_. handle resolves an event through the same state, custom ids first, then stock
 * ids, then those two. It therefore understands the bar from the latest install, and the frame's
 * menu events have to be passed to it.
 */
#include "shell/wx/menu_bar.h"

#include <wx/aboutdlg.h>
#include <wx/menu.h>
#include <wx/webview.h>
#include <wx/wx.h>

namespace menu_bar {

namespace {

// "CmdOrCtrl+," -> "Ctrl+,": the Command key is Ctrl here.
wxString accel_text(const std::string& a) {
  std::string s = a;
  // The prefix is ten characters long, so substr(10) keeps the key itself; an accelerator without
  // it, such as "F5", passes through unchanged.
  if (s.starts_with("CmdOrCtrl+")) s = "Ctrl+" + s.substr(10);
  return wxString::FromUTF8(s);
}

}  // namespace

void MenuBar::install(wxFrame& frame, const std::vector<menu::Submenu>& menus) {
  // Ids handed out for the previous bar are forgotten first, so a rebuild leaves no stale id that
  // would still resolve to an entry.
  custom_ids_.clear();
  hide_id_.reset();
  fullscreen_id_.reset();
  auto* bar = new wxMenuBar();
  for (auto& m : menus) {
    auto* wm = new wxMenu();
    for (auto& e : m.entries) {
      using K = menu::Entry::Kind;
      if (e.kind == K::Separator) {
        wm->AppendSeparator();
      } else if (e.kind == K::Custom) {
        int id = wxWindow::NewControlId();
        custom_ids_[id] = e.id;
        wxString label = wxString::FromUTF8(e.label);
        // wx reads the text after a tab as the shortcut: "Open" with "CmdOrCtrl+O" becomes "Open",
        // a tab, then "Ctrl+O".
        if (!e.accelerator.empty()) label += "\t" + accel_text(e.accelerator);
        wm->Append(id, label);
      } else {
        append_standard(wm, e);
      }
    }
    bar->Append(wm, wxString::FromUTF8(m.title));
  }
  // Measured before the bar is attached, since attaching it may take its height from the client
  // area; setting the size again grows the frame instead.
  wxSize inner = frame.GetClientSize();
  frame.SetMenuBar(bar);
  frame.SetClientSize(inner);
}

void MenuBar::handle(wxCommandEvent& e, wxFrame& frame, wxWebView* web, const Actions& actions) {
  int id = e.GetId();
  if (auto it = custom_ids_.find(id); it != custom_ids_.end()) {
    if (actions.custom) actions.custom(it->second);
    return;
  }
  switch (id) {
    case wxID_ABOUT: {
      wxAboutDialogInfo info;
      info.SetName(menu::kAboutName);
      info.SetVersion(wxString::FromUTF8(menu::about_version()));
      wxAboutBox(info, &frame);
      return;
    }
    case wxID_EXIT:
      if (actions.quit) actions.quit();
      return;
    case wxID_CLOSE:
      // Close() sends a close event, so the frame's own close handler decides what happens; Quit
      // goes through the caller's action instead.
      frame.Close();
      return;
    case wxID_UNDO:
      if (web) web->Undo();
      return;
    case wxID_REDO:
      if (web) web->Redo();
      return;
    case wxID_CUT:
      if (web) web->Cut();
      return;
    case wxID_COPY:
      if (web) web->Copy();
      return;
    case wxID_PASTE:
      if (web) web->Paste();
      return;
    case wxID_SELECTALL:
      if (web) web->SelectAll();
      return;
    case wxID_ICONIZE_FRAME:
      frame.Iconize(true);
      return;
    case wxID_MAXIMIZE_FRAME:
      frame.Maximize(!frame.IsMaximized());
      return;
    default:
      break;
  }
  // These two ids exist only at run time, so they cannot be switch cases. An empty optional
  // compares unequal to any id, so a menu without the entry matches nothing.
  if (id == hide_id_) frame.Hide();
  if (id == fullscreen_id_) frame.ShowFullScreen(!frame.IsFullScreen());
}

void MenuBar::append_standard(wxMenu* m, const menu::Entry& e) {
  using S = menu::Standard;
  // The model's label wins and the fallback fills in for an empty one. The shortcuts below are
  // fixed: e.accelerator is not read for standard entries.
  auto label = [&](const char* fallback) { return wxString::FromUTF8(e.label.empty() ? fallback : e.label); };
  switch (e.standard) {
    case S::About:
      m->Append(wxID_ABOUT, label("About"));
      break;
    case S::Hide:
      hide_id_ = wxWindow::NewControlId();
      m->Append(*hide_id_, label("Hide ZudoZudevu") + "\tCtrl+H");
      break;
    case S::Quit:
      m->Append(wxID_EXIT, label("Quit ZudoZudevu") + "\tCtrl+Q");
      break;
    case S::CloseWindow:
      m->Append(wxID_CLOSE, label("Close Window") + "\tCtrl+W");
      break;
    case S::Undo:
      m->Append(wxID_UNDO, label("Undo") + "\tCtrl+Z");
      break;
    case S::Redo:
      m->Append(wxID_REDO, label("Redo") + "\tCtrl+Shift+Z");
      break;
    case S::Cut:
      m->Append(wxID_CUT, label("Cut") + "\tCtrl+X");
      break;
    case S::Copy:
      m->Append(wxID_COPY, label("Copy") + "\tCtrl+C");
      break;
    case S::Paste:
      m->Append(wxID_PASTE, label("Paste") + "\tCtrl+V");
      break;
    case S::SelectAll:
      m->Append(wxID_SELECTALL, label("Select All") + "\tCtrl+A");
      break;
    case S::Fullscreen:
      fullscreen_id_ = wxWindow::NewControlId();
      m->Append(*fullscreen_id_, label("Toggle Full Screen") + "\tF11");
      break;
    case S::Minimize:
      m->Append(wxID_ICONIZE_FRAME, label("Minimize") + "\tCtrl+M");
      break;
    case S::Zoom:
      m->Append(wxID_MAXIMIZE_FRAME, label("Zoom"));
      break;
    case S::Services:
    case S::HideOthers:
    case S::ShowAll:
      break;  // no meaning on this platform
  }
}

}  // namespace menu_bar
