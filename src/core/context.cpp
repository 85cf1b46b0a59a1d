/*
 * Starts a Context from the host system and the executable's path; other fields keep their
 * defaults.
 */
#include "core/context.h"

#include "platform/layout.h"

namespace core {

Context Context::for_host() {
  Context c;
  c.os = platform::host_os();
  // With an error code, a failed lookup yields a relative path, not an exception.
  std::error_code ec;
  auto exe = platform::current_exe().value_or(std::filesystem::current_path(ec) / "zudozudevu");
  auto layout = platform::layout_for(c.os, exe);
  c.exe_path = layout.exe;
  c.exe_dir = layout.exe_dir;
  c.resource_dir = layout.resource_dir;
  c.app_data_dir = layout.app_data_dir;
  return c;
}

}  // namespace core
