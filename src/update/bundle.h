// Replacing the installed application folder with the one in an update
// archive (a .tar.gz holding the application folder as its one top-level
// entry), so that the installed copy is either the old one, whole, or the new
// one, whole.
#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace bundle {

namespace fs = std::filesystem;

// Unpacks `archive` into `work` (a private folder on the same file system as
// `app_dir`, beside it), checks that the unpacked folder holds the executable
// at `exe_rel` (relative to the folder), writes it to disk and swaps it with
// `app_dir` by renames. The old copy ends up inside `work`; the caller removes
// `work`. On any failure `app_dir` is left as it was.
std::expected<void, std::string> replace_folder(const fs::path& app_dir, const fs::path& exe_rel,
                                                const fs::path& archive, const fs::path& work);

// The system's tar program (absolute, never looked up through PATH).
std::string tar_program();

}  // namespace bundle
