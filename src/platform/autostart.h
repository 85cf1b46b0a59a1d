// Launch at login, per user.
// macOS: a LaunchAgent property list in ~/Library/LaunchAgents that runs the
// executable at load. Linux: an XDG autostart entry in
// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/os.h"

namespace platform {

// The file that switches launch at login on; "HOME not set" without a usable HOME.
std::expected<std::filesystem::path, std::string> autostart_file(Os os);

// Whether launch at login is on.
std::expected<bool, std::string> autostart_enabled(Os os);

// Turns launch at login on (for the executable at `exe`) or off. Errors name the
// file and the system's error text.
std::expected<void, std::string> set_autostart(Os os, const std::filesystem::path& exe, bool enabled);

// The file's content for an executable at `exe`.
std::string autostart_content(Os os, const std::filesystem::path& exe);

}  // namespace platform
