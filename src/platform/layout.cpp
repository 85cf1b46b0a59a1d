/*
 * Derives the application's folders from the executable's path and the environment. current_exe
 * asks the system for that path, layout_for builds the folders from it, and bundled_cli_candidates
 * takes two of those folders as its input. The derived paths are not checked for existence, so a
 * result is only a place to look.
 */
#include "platform/layout.h"

#include <cstdlib>
#include <string>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace platform {

namespace {
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}
}  // namespace

std::optional<fs::path> current_exe() {
  std::error_code ec;
#if defined(__APPLE__)
  uint32_t size = 0;
  // This call is meant to fail: with no room given, it stores the needed size, terminator
  // included.
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return std::nullopt;
  // Cuts the string at the terminator, which would otherwise stay part of the path.
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  auto p = fs::canonical(buf, ec);
  if (ec) return fs::path(buf);
  return p;
#else
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
#endif
}

std::optional<fs::path> app_data_dir(Os os) {
  auto home = env("HOME");
  if (os == Os::Mac) {
    if (!home) return std::nullopt;
    return fs::path(*home) / "Library" / "Application Support" / kAppIdentifier;
  }
  // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg) / kAppIdentifier;
  if (!home) return std::nullopt;
  return fs::path(*home) / ".local" / "share" / kAppIdentifier;
}

Layout layout_for(Os os, const fs::path& exe) {
  Layout l;
  l.exe = exe;
  l.exe_dir = exe.parent_path();
  if (os == Os::Mac) {
    // /X.app/Contents/MacOS gives /X.app/Contents/Resources; an empty folder or the bare root
    // leaves resource_dir empty.
    if (l.exe_dir.has_relative_path()) l.resource_dir = l.exe_dir.parent_path() / "Resources";
  } else if (!l.exe_dir.empty()) {
    l.resource_dir = l.exe_dir / "resources";
  }
  l.app_data_dir = app_data_dir(os);
  return l;
}

std::vector<fs::path> bundled_cli_candidates(Os os, const fs::path& resource_dir, const fs::path& exe_dir) {
  if (os == Os::Mac) {
    // Steps from Resources back to its sibling MacOS; exe_dir plays no part on the Mac.
    if (resource_dir.empty() || !resource_dir.has_relative_path()) return {};
    auto dir = resource_dir.parent_path() / "MacOS";
    return {dir / "corvane", dir / "corvane-aarch64-apple-darwin"};
  }
  if (exe_dir.empty()) return {};
  return {exe_dir / "corvane", exe_dir / ("corvane-" + arch_name(os) + "-unknown-linux-gnu")};
}

}  // namespace platform
