// Where the application's own files are: the executable, the shipped resources,
// the bundled Corvane CLI and the per-user application data folder.
//
// macOS: the bundle's Contents/MacOS holds the executable and the CLI,
// Contents/Resources the resources; data lives in
// ~/Library/Application Support/<identifier>.
// Linux: the CLI lies beside the executable, the resources in `resources` beside
// it; data lives in $XDG_DATA_HOME/<identifier> (default ~/.local/share).
#pragma once
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/os.h"

namespace platform {

namespace fs = std::filesystem;

inline constexpr const char* kAppIdentifier = "com.corvane.desktop";

struct Layout {
  fs::path exe;                          // the running executable
  fs::path exe_dir;                      // its folder
  fs::path resource_dir;                 // empty when it cannot be resolved
  std::optional<fs::path> app_data_dir;  // none without a usable HOME
};

// The running executable's path, when the system tells it.
std::optional<fs::path> current_exe();

// The layout of an executable at `exe` on `os`, reading HOME and XDG_DATA_HOME.
Layout layout_for(Os os, const fs::path& exe);

// The per-user application data folder on `os`; none without a usable HOME.
std::optional<fs::path> app_data_dir(Os os);

// The bundled CLI's possible paths, in lookup order: the plain name first, then
// the name with the build's target triple.
std::vector<fs::path> bundled_cli_candidates(Os os, const fs::path& resource_dir, const fs::path& exe_dir);

}  // namespace platform
