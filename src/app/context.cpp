/*
 * Assembles the production context: host system and executable path decide the folder layout, then
 * two subsystem fills run on the result.
 */
#include "app/context.h"

#include "platform/layout.h"

#include "backend/install.h"
#include "update/updater.h"

namespace app {

Context Context::production() {
  Context c;
  c.os = platform::host_os();
  std::error_code ec;
  // The fallback is evaluated even when the path is known; passing ec keeps a failing current_path
  // from throwing.
  auto exe = platform::current_exe().value_or(std::filesystem::current_path(ec) / "zudozudevu");
  auto layout = platform::layout_for(c.os, exe);
  c.exe_path = layout.exe;
  c.exe_dir = layout.exe_dir;
  c.resource_dir = layout.resource_dir;
  c.app_data_dir = layout.app_data_dir;
  lifecycle::fill_production_context(c);
  updater::fill_production_context(c);
  return c;
}

}  // namespace app
