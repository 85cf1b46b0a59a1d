/*
 * Switches launch at login on and off by writing or deleting one per-user file, so that file is
 * the only state kept. The query and the switch both get its path from autostart_file, and they
 * agree only while HOME and XDG_CONFIG_HOME stay the same. Switching on renders the whole text and
 * replaces the file; on Linux the query also reads the text back, because an entry can exist and
 * still be disabled. The Os argument, not the build target, picks path and format.
 */
#include "platform/autostart.h"

#include <cstdlib>
#include <sstream>

#include "base/files.h"
#include "base/process.h"
#include "base/text.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Also the stem of the property list's file name: after a change here, a list written under the
// old name is neither found nor removed.
constexpr const char* kName = "ZudoZudevu";

// An empty variable counts as unset, so no path is built from an empty string.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::string xml_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One argument of a desktop entry's Exec key: always quoted, with the quoting
// rule's escapes, then the string-value escapes (a backslash doubled again) and
// the field-code escape of '%'.
std::string desktop_exec_arg(std::string_view s) {
  // A '$' in the path becomes \$ in this pass and \\$ in the next; a backslash ends up as four.
  std::string quoted = "\"";
  for (char c : s) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

}  // namespace

std::expected<fs::path, std::string> autostart_file(Os os) {
  auto home = env("HOME");
  if (os == Os::Mac) {
    if (!home) return std::unexpected(std::string("HOME not set"));
    return fs::path(*home) / "Library" / "LaunchAgents" / (std::string(kName) + ".plist");
  }
  // HOME is needed only when this is unset or relative, so an absolute XDG_CONFIG_HOME works
  // without it.
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute())
    return fs::path(*xdg) / "autostart" / "zudozudevu.desktop";
  if (!home) return std::unexpected(std::string("HOME not set"));
  return fs::path(*home) / ".config" / "autostart" / "zudozudevu.desktop";
}

std::string autostart_content(Os os, const fs::path& exe) {
  if (os == Os::Mac) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n"
               "<dict>\n"
               "  <key>Label</key>\n"
               "  <string>") +
           kName +
           "</string>\n"
           "  <key>ProgramArguments</key>\n"
           "  <array>\n"
           "    <string>" +
           xml_escape(exe.string()) +
           "</string>\n"
           "  </array>\n"
           "  <key>RunAtLoad</key>\n"
           "  <true/>\n"
           "</dict>\n"
           "</plist>\n";
  }
  return std::string(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Version=1.0\n"
             "Name=") +
         kName +
         "\n"
         "Comment=Start ZudoZudevu at login\n"
         "Exec=" +
         desktop_exec_arg(exe.string()) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::expected<bool, std::string> autostart_enabled(Os os) {
  auto file = autostart_file(os);
  if (!file) return std::unexpected(file.error());
  std::error_code ec;
  // exists is false both for a missing file and for a failed lookup. Only ec tells them apart:
  // missing means off, while a denied folder is reported as an error.
  if (!fs::exists(*file, ec)) {
    if (ec && ec != std::errc::no_such_file_or_directory)
      return std::unexpected(file->string() + ": " + proc::os_error(ec.value()));
    return false;
  }
  // Here the file's presence alone decides; its content is not read.
  if (os == Os::Mac) return true;
  // An autostart entry marked hidden is one the desktop treats as removed.
  auto content = files::read_file(*file);
  if (!content) return std::unexpected("read " + file->string() + ": " + content.error());
  std::istringstream in(*content);
  for (std::string line; std::getline(in, line);) {
    std::string_view l = text::trim(line);
    if (l == "Hidden=true" || l == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

std::expected<void, std::string> set_autostart(Os os, const fs::path& exe, bool enabled) {
  auto file = autostart_file(os);
  if (!file) return std::unexpected(file.error());
  std::error_code ec;
  if (!enabled) {
    // remove also returns false when there was nothing to delete, with ec clear, so switching off
    // twice succeeds.
    if (!fs::remove(*file, ec) && ec)
      return std::unexpected("remove " + file->string() + ": " + proc::os_error(ec.value()));
    return {};
  }
  fs::create_directories(file->parent_path(), ec);
  if (ec) return std::unexpected("create " + file->parent_path().string() + ": " + proc::os_error(ec.value()));
  // The old text is replaced whole, which drops any disabling line in it and brings the
  // executable's path up to date.
  if (auto w = files::replace_file(*file, autostart_content(os, exe)); !w)
    return std::unexpected("write " + file->string() + ": " + w.error());
  return {};
}

}  // namespace platform
