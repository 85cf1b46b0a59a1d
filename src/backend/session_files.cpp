/*
 * Shared helpers for finding and summarising stored session files. walk_jsonl finds candidates,
 * using jsonl_stem to pick them by name, and gives the visitor the path, stem and lstat result.
 * SummaryLines then reads a file line by line, and the small functions shape text, times and ids.
 */
#include "backend/session_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "base/text.h"

namespace fs = std::filesystem;

namespace session_files {

// The reader takes its descriptor from fd_, which is declared first in the class and so is already
// set; the order of the two members matters.
SummaryLines::SummaryLines(const fs::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)), reader_(fd_) {}

SummaryLines::~SummaryLines() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> SummaryLines::next() {
  if (fd_ < 0) return std::nullopt;
  auto line = reader_.next();
  if (!line || !text::is_valid_utf8(*line)) return std::nullopt;
  return line;
}

std::string truncate_preview(std::string_view textv, size_t max) {
  std::string_view t = text::trim(textv);
  // The limit counts characters, not bytes: with max 5, "hello world" becomes "hello…".
  if (text::char_count(t) > max) return text::take_chars(t, max) + "\xE2\x80\xA6";
  return std::string(t);
}

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  for (auto p : prefixes)
    if (s.starts_with(p)) return true;
  return false;
}

uint64_t mtime_ms(const struct stat& st) {
  // For example, 12 s and 345678901 ns give 12345; times before 1970 become 0.
  int64_t ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

bool jsonl_stem(const fs::path& p, std::string& stem) {
  std::string name = p.filename().string();
  auto dot = name.rfind('.');
  // The last dot decides, so "a.b.jsonl" gives "a.b", while a bare ".jsonl" has no stem.
  if (dot == std::string::npos || dot == 0) return false;
  if (name.substr(dot + 1) != "jsonl") return false;
  stem = name.substr(0, dot);
  return true;
}

bool safe_session_id(const std::string& id) {
  return !id.empty() && id.find('/') == std::string::npos && id.find('\\') == std::string::npos &&
         id.find('\0') == std::string::npos && id != "." && id != "..";
}

void walk_jsonl(const fs::path& root,
                const std::function<bool(const fs::path&, const std::string& stem, const struct stat&)>& visit) {
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      const fs::path& p = it->path();
      struct stat st {};
      if (::lstat(p.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        stack.push_back(p);
        continue;
      }
      std::string stem;
      if (!jsonl_stem(p, stem)) continue;
      // Ends the whole walk, including the folders still on the stack.
      if (!visit(p, stem, st)) return;
    }
  }
}

}  // namespace session_files
