#include "corvane/corvane.h"

#include <filesystem>
#include <system_error>

namespace corvane {

std::string corvane_bin(const app::Context& ctx) {
  if (!ctx.exe_dir.empty()) {
    auto beside = ctx.exe_dir / "corvane";
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) return beside.string();
  }
  return "corvane";
}

}  // namespace corvane
