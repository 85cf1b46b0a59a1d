// The parser of Claude Code's `--output-format stream-json --verbose
// --include-partial-messages` output: one JSON document per line.
#pragma once
#include <memory>
#include <string>
#include <utility>

#include "backend/events.h"

namespace backend {

namespace jr {
class LineParser;
}

class ClaudeParser : public EventParser {
 public:
  enum class OpenBlock { None, Text, Thinking, ToolUse };

  ClaudeParser();
  ~ClaudeParser() override;

  // At most one event per line, except a `user` line, which yields one
  // tool_result per tool result it carries.
  std::vector<AgentEvent> push(std::string_view line) override;
  // From a `system` line of subtype "api_retry".
  std::optional<RetryNotice> take_retry_notice() override { return std::exchange(retry_, std::nullopt); }

  OpenBlock open_block() const { return open_; }

 private:
  friend struct ClaudeStream;
  std::unique_ptr<jr::LineParser> lines_;
  OpenBlock open_ = OpenBlock::None;
  std::string tool_id_;  // id of the open tool-use block
  std::optional<RetryNotice> retry_;
};

}  // namespace backend
