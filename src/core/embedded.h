// Small data files compiled into the program by the build: the configuration in
// config/ and the icons. (The page's files live in the asset table instead.)
#pragma once
#include <string_view>

namespace embedded {
std::string_view app_json();
std::string_view window_json();
std::string_view permissions_json();
std::string_view tray_icon_png();
std::string_view window_icon_png();
}  // namespace embedded
