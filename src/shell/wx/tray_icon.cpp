/*
 * Keeps an icon in the system tray and reports the chosen menu items by id. TrayIcon::create
 * decodes the image and hands it, with the items and the callback, to an Icon, the wx object that
 * does the work. Icon builds its popup from items_ at each opening and notes the wx ids in ids_,
 * through which the menu event finds the id for on_item_.
 */
#include "shell/wx/tray_icon.h"

#include <cstdlib>
#include <map>
#include <memory>

#include <wx/image.h>
#include <wx/menu.h>
#include <wx/mstream.h>
#include <wx/taskbar.h>
#include <wx/wx.h>

#include "base/logging.h"

namespace tray_icon {

class Icon : public wxTaskBarIcon {
 public:
  Icon(wxBitmapBundle image, std::vector<tray::Item> items, TrayIcon::OnItem on_item)
      : image_(std::move(image)), items_(std::move(items)), on_item_(std::move(on_item)) {
    Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
      auto it = ids_.find(e.GetId());
      if (it == ids_.end()) return;
      std::string id = it->second;  // the handler may rebuild the map
      if (on_item_) on_item_(id);
    });
    // A left click opens the same menu as a right click. The popup returns once
    // the menu has closed, so the menu is ours to free then.
    Bind(wxEVT_TASKBAR_LEFT_DOWN, [this](wxTaskBarIconEvent&) {
      std::unique_ptr<wxMenu> menu(CreatePopupMenu());
      PopupMenu(menu.get());
    });
  }

  wxMenu* CreatePopupMenu() override {
    auto* m = new wxMenu();
    // Ids are made anew for each popup, so the map is emptied first and knows just the latest
    // menu.
    ids_.clear();
    for (auto& it : items_) {
      if (it.kind == tray::Item::Kind::Separator) {
        m->AppendSeparator();
        continue;
      }
      int id = wxWindow::NewControlId();
      ids_[id] = it.id;
      wxMenuItem* mi = it.kind == tray::Item::Kind::Check ? m->AppendCheckItem(id, wxString::FromUTF8(it.text))
                                                          : m->Append(id, wxString::FromUTF8(it.text));
      // Check is valid for checkable items only, so plain ones are left out.
      if (it.kind == tray::Item::Kind::Check) mi->Check(it.checked);
      mi->Enable(it.enabled);
    }
    return m;
  }

  // Also serves to change the tooltip: wx sets it together with the image, so image_ is kept and
  // set again.
  bool show(const std::string& tooltip) { return SetIcon(image_, wxString::FromUTF8(tooltip)); }
  void set_items(std::vector<tray::Item> items) { items_ = std::move(items); }

 private:
  wxBitmapBundle image_;
  std::vector<tray::Item> items_;
  std::map<int, std::string> ids_;
  TrayIcon::OnItem on_item_;
};

std::expected<std::unique_ptr<TrayIcon>, std::string> TrayIcon::create(std::string_view png, const std::string& tooltip,
                                                                       std::vector<tray::Item> items, OnItem on_item) {
  wxMemoryInputStream in(png.data(), png.size());
  wxImage img;
  if (!img.LoadFile(in, wxBITMAP_TYPE_PNG)) {
    // The image is part of the executable: a broken one is a build defect.
    logging::line("build_tray", "bundled tray icon should decode");
    std::abort();
  }
  auto* icon = new Icon(wxBitmapBundle(wxBitmap(img)), std::move(items), std::move(on_item));
  if (!icon->show(tooltip)) {
    // wx objects of this kind are disposed of with Destroy, not delete. Past this point the
    // TrayIcon owns the icon and its destructor does the same.
    icon->Destroy();
    return std::unexpected(std::string("the tray icon could not be shown"));
  }
  return std::unique_ptr<TrayIcon>(new TrayIcon(icon));
}

TrayIcon::~TrayIcon() {
  icon_->RemoveIcon();
  icon_->Destroy();
}

// Replaces the stored items and leaves an open popup as it is.
void TrayIcon::set_items(std::vector<tray::Item> items) { icon_->set_items(std::move(items)); }

std::expected<void, std::string> TrayIcon::set_tooltip(const std::string& tooltip) {
  if (!icon_->show(tooltip)) return std::unexpected(std::string("the tray icon could not be updated"));
  return {};
}

}  // namespace tray_icon
