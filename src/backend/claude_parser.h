// The parser of Claude Code's `--output-format stream-json --verbose
// --include-partial-messages` output: one JSON document per line.
#pragma once
#include <string>

#include "backend/events.h"
#include "backend/json_read.h"

namespace backend {

class ClaudeParser : public EventParser {
 public:
  enum class OpenBlock { None, Text, Thinking, ToolUse };

  // At most one event per line, except a `user` line, which yields one
  // tool_result per tool result it carries.
  std::vector<AgentEvent> push(std::string_view line) override;

  OpenBlock open_block() const { return open_; }

 private:
  void stream_event(jr::Object event, std::vector<AgentEvent>& out);
  jr::LineParser lines_;
  OpenBlock open_ = OpenBlock::None;
  std::string tool_id_;  // id of the open tool-use block
};

}  // namespace backend
