// Helpers for tests that run the fake agent programs (tests/fakes/claude,
// tests/fakes/codex) and for reading what they recorded.
#pragma once
#include <filesystem>
#include <initializer_list>
#include <string>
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

// Events as compact JSON, one per element, for readable comparisons.
std::vector<std::string> to_lines(const std::vector<backend::AgentEvent>& events);
// Pushes each line and collects every event.
std::vector<std::string> parse_all(backend::EventParser& p, const std::vector<std::string>& lines);

}  // namespace testenv
