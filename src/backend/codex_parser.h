// The parser of Codex's turn reports: the JSON event lines of `codex exec --json`
// and the app-server's notifications (told apart by a `method` member). Codex
// reports whole items with start and completion messages; the tables make every
// item announced exactly once, turn completions of unseen items into a full
// start-to-end sequence, and collect streamed command output until its command
// completes.
#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>

#include "backend/events.h"
#include "backend/json_read.h"

namespace backend {

namespace codex {
// The delta text of a streaming notification: the first string of `delta`,
// `text`, `content`.
std::optional<std::string> text_delta(jr::Object obj);
// The first string of `id`, `itemId`, `/item/id`.
std::optional<std::string> item_id(jr::Object obj);
}  // namespace codex

// The text shown for a command item's `command` member: a shell wrapper
// ("bash -lc '…'", ["zsh","-c","…"], ...) is taken off, other lists are joined.
std::string unwrap_codex_command(std::optional<jr::Element> command);

class CodexParser : public EventParser {
 public:
  std::vector<AgentEvent> push(std::string_view line) override;

 private:
  void notification(std::string_view method, std::optional<jr::Object> params, std::vector<AgentEvent>& out);
  void exec_event(std::string_view type, jr::Object event, std::vector<AgentEvent>& out);
  void item_started(jr::Object msg, std::vector<AgentEvent>& out);
  void item_completed(jr::Object msg, std::vector<AgentEvent>& out);

  jr::LineParser lines_;
  std::set<std::string, std::less<>> started_commands_;  // never shrinks during the parser's life
  std::set<std::string, std::less<>> started_messages_;
  std::set<std::string, std::less<>> started_reasoning_;
  std::map<std::string, std::string, std::less<>> command_output_;
};

}  // namespace backend
