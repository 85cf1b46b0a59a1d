// Helpers for tests that run the fake agent programs (tests/fakes/claude,
// tests/fakes/codex) and for reading what they recorded.
#pragma once
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "backend/events.h"
#include "support/test_env.h"

namespace testenv {

// PATH holding only a folder with links to the named fakes (none: an empty
// folder), for the scope.
class FakePath {
 public:
  explicit FakePath(std::initializer_list<std::string> names = {"claude", "codex"});
  const fs::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// The argument list a fake recorded (NUL-ended arguments).
std::vector<std::string> recorded_args(const fs::path& file);

// Lines of Claude Code's stream-json output, as the fake `claude` and the tests
// build them. Block and delta bodies are JSON texts, used as they stand.
namespace claude_lines {
std::string init(std::string_view session_id);
std::string block_start(int index, std::string_view block_json);
std::string delta(int index, std::string_view delta_json);
// The start of an empty text block.
std::string text_block(int index);
// A text delta holding the text as a JSON string (bytes that are not UTF-8 kept).
std::string text_delta(int index, std::string_view text);
std::string block_stop(int index);
// One reply in one session: init, then one text block holding the text; every
// line ends with a line feed.
std::string reply(std::string_view text, std::string_view session_id = "sess-1");
}  // namespace claude_lines

// Events as compact JSON, one per element, for readable comparisons.
std::vector<std::string> to_lines(const std::vector<backend::AgentEvent>& events);
// Pushes each line and collects every event.
std::vector<std::string> parse_all(backend::EventParser& p, const std::vector<std::string>& lines);

}  // namespace testenv
