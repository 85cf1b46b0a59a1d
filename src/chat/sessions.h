// The agents' own stored sessions: listing (newest first, summarised from their
// first lines) and paging through one session's records.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "base/json.h"

namespace sessions {

struct SessionMeta {
  std::string id;
  uint64_t mtime_ms = 0;
  std::optional<std::string> preview;
  uint64_t message_count = 0;
  std::string source;  // "claude" or "codex"

  ojson to_json() const;
};

struct Summary {
  uint64_t count = 0;
  std::optional<std::string> preview;
  std::optional<std::string> id;   // Codex only
  std::optional<std::string> cwd;  // the working directory recorded in the file
};

// Trims white space; longer than `max` characters, the first `max` followed by "…".
std::string truncate_preview(std::string_view text, size_t max);

// Claude Code's name for a working directory's project folder: every character
// that is not an ASCII letter or digit becomes "-" (one per UTF-16 unit, as the
// program counts them).
std::string claude_project_name(std::string_view cwd);
// ~/.claude/projects/<project name>; fails only with "HOME not set".
std::expected<std::filesystem::path, std::string> project_sessions_dir(std::string_view cwd);

Summary read_session_summary(const std::filesystem::path& file);
Summary read_codex_session_summary(const std::filesystem::path& file);

// Sessions run in the application working directory, newest first, at most 200.
std::vector<SessionMeta> list_sessions();

struct LoadSessionResult {
  std::vector<ojson> events;
  uint64_t start = 0;
  uint64_t total = 0;
  ojson to_json() const;
};

struct LoadSessionArgs {
  std::string session_id;
  std::optional<std::string> source;
  std::optional<std::string> cwd;
  std::optional<uint64_t> limit;
  std::optional<uint64_t> before_idx;
};

std::expected<std::filesystem::path, std::string> find_claude_session_file(const std::string& session_id);
std::expected<std::filesystem::path, std::string> find_codex_session_file(const std::string& session_id);
std::expected<LoadSessionResult, std::string> load_session(const LoadSessionArgs& args);

void register_commands(app::CommandTable& t);

}  // namespace sessions
