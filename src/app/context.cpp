#include "app/context.h"

#include <unistd.h>

#include <cstdlib>

#include "backend/install.h"

namespace app {

namespace {
std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}
}  // namespace

Context Context::production() {
  Context c;
  c.exe_dir = executable_dir();
  c.resource_dir = c.exe_dir / "resources";
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    c.app_data_dir = std::filesystem::path(xdg) / "com.corvane.desktop";
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    c.app_data_dir = std::filesystem::path(home) / ".local/share/com.corvane.desktop";
  }
  lifecycle::fill_production_context(c);
  return c;
}

}  // namespace app
