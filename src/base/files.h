// File helpers shared by modules that write the user's files.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace files {
namespace fs = std::filesystem;

// Reads a whole regular file of at most `limit` bytes; the error is the
// system's error text, "not a regular file" or "larger than {limit} bytes". It
// is opened without blocking, so a FIFO or a device in its place is refused, not
// waited on or read for ever.
std::expected<std::string, std::string> read_file(const fs::path& p, size_t limit = SIZE_MAX);
// Writes in place (create or truncate).
std::expected<void, std::string> write_file(const fs::path& p, std::string_view data,
                                            std::optional<mode_t> mode = std::nullopt);
// Replaces a file's content through a temporary file beside it and a rename. A
// symbolic link is written through to its target; an existing file keeps its
// mode (new files get `new_mode`). Readers see the old or the new content.
std::expected<void, std::string> replace_file(const fs::path& p, std::string_view data, mode_t new_mode = 0644);
// "tmp.<pid>.<nanos>.<seq>" with a process-wide sequence number.
std::string temp_suffix();
}  // namespace files
