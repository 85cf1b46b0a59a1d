// Reading the agent programs' own stored session files (JSON lines, one file per
// session): what the back-ends' session stores share.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/lines.h"

namespace session_files {

// The first lines of a file, for a summary: ends at the end of the file or at
// the first line that is not valid UTF-8.
class SummaryLines {
 public:
  explicit SummaryLines(const std::filesystem::path& file);
  ~SummaryLines();
  SummaryLines(const SummaryLines&) = delete;
  SummaryLines& operator=(const SummaryLines&) = delete;
  bool ok() const { return fd_ >= 0; }
  std::optional<std::string> next();

 private:
  int fd_;
  lines::Reader reader_;
};

// Trims white space; longer than `max` characters, the first `max` followed by "…".
std::string truncate_preview(std::string_view text, size_t max);
bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes);
uint64_t mtime_ms(const struct stat& st);
// "<stem>.jsonl" entry names give their stem.
bool jsonl_stem(const std::filesystem::path& p, std::string& stem);
// Session ids come from the page: they name a file inside a store and nothing else.
bool safe_session_id(const std::string& id);
// Depth-first walk of a folder tree (last pushed, first read) calling `visit`
// for every entry ending in ".jsonl" that is not a folder, until it returns false.
// Folders that cannot be read are skipped; symbolic links are not followed.
void walk_jsonl(
    const std::filesystem::path& root,
    const std::function<bool(const std::filesystem::path&, const std::string& stem, const struct stat&)>& visit);

}  // namespace session_files
