// The parser of Codex's turn reports: the JSON event lines of `codex exec --json`
// and the app-server's notifications (told apart by a `method` member). Codex
// reports whole items with start and completion messages; the tables make every
// item announced exactly once, turn completions of unseen items into a full
// start-to-end sequence, and collect streamed command output until its command
// completes. A command item's shell wrapper ("bash -lc '…'", ["zsh","-c","…"])
// is taken off the command text it shows.
#pragma once
#include <map>
#include <memory>
#include <set>
#include <string>

#include "backend/events.h"

namespace backend {

namespace jr {
class LineParser;
}

class CodexParser : public EventParser {
 public:
  CodexParser();
  ~CodexParser() override;

  std::vector<AgentEvent> push(std::string_view line) override;

  struct Tables {
    std::set<std::string, std::less<>> started_commands;  // never shrinks during the parser's life
    std::set<std::string, std::less<>> started_messages;
    std::set<std::string, std::less<>> started_reasoning;
    std::map<std::string, std::string, std::less<>> command_output;
  };

 private:
  std::unique_ptr<jr::LineParser> lines_;
  Tables t_;
};

}  // namespace backend
