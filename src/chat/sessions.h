// The agents' own stored sessions: listing (newest first, summarised from their
// first lines) and paging through one session's records. Where each program
// keeps them and which records count is its back-end's (backend::Backend).
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/dispatcher.h"

namespace sessions {

struct SessionMeta {
  std::string id;
  uint64_t mtime_ms = 0;
  std::optional<std::string> preview;
  uint64_t message_count = 0;
  std::string source;  // the back-end id

  ojson to_json() const;
};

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
  std::optional<std::string> source;  // a back-end id; absent: the first back-end
  std::optional<std::string> cwd;
  std::optional<uint64_t> limit;
  std::optional<uint64_t> before_idx;
};

// One page of a stored session's transcript records. A source that names no
// back-end reads the first back-end's store and keeps every record.
std::expected<LoadSessionResult, std::string> load_session(const LoadSessionArgs& args);

void register_commands(core::CommandTable& t);

}  // namespace sessions
