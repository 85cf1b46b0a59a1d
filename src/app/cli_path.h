// Makes the bundled Corvane CLI callable as `corvane` and `cv`, points npm's
// global prefix at a folder of the application, and puts the application's two
// tool folders in front of PATH and into a managed block of the user's shell
// profiles. Nothing here can stop the application from starting: every failure
// is absorbed.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"

namespace cli_path {

namespace fs = std::filesystem;

inline constexpr std::string_view kOpenMarker = "# >>> zeloagents (managed) >>>";
inline constexpr std::string_view kCloseMarker = "# <<< zeloagents (managed) <<<";

// The three lines of the managed block (no line feed after the last). Each folder
// is escaped for the double-quoted shell word it lands in.
std::string profile_block(const std::vector<std::string>& folders);

// Puts `block` into the profile: replaces an existing block, else appends it
// after one blank line. A missing profile is created only when `create`; one that
// is not UTF-8 text is left alone. Nothing is written when the text would not
// change. The file is replaced through a temporary file and a rename, keeping its
// mode and writing through a symbolic link to the file it names.
void upsert_profile_block(const fs::path& profile, bool create, const std::string& block);

// The new profile text for `old` (pure; upsert_profile_block writes it).
std::string with_block(const std::string& old, const std::string& block);

// Links the CLI, sets NPM_CONFIG_PREFIX and PATH, and writes the profile blocks.
void ensure_cli_path(const core::Context& ctx, const fs::path& app_data_dir,
                     const std::optional<fs::path>& resource_dir);

}  // namespace cli_path
