// The tray icon (wx): its image and tooltip, and the popup menu, built from the
// tray model's items each time it opens. A chosen item goes back to the model
// by its id. GUI thread only.
#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/tray.h"

namespace tray_icon {

class Icon;

class TrayIcon {
 public:
  using OnItem = std::function<void(const std::string& id)>;

  // Shows the icon (PNG bytes); an error when the desktop has no place for it.
  static std::expected<std::unique_ptr<TrayIcon>, std::string> create(std::string_view png, const std::string& tooltip,
                                                                      std::vector<tray::Item> items, OnItem on_item);
  // Removes the icon (which would otherwise keep the event loop alive).
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // The next popup shows these.
  void set_items(std::vector<tray::Item> items);
  std::expected<void, std::string> set_tooltip(const std::string& tooltip);

 private:
  explicit TrayIcon(Icon* icon) : icon_(icon) {}
  Icon* icon_;
};

}  // namespace tray_icon
