// What an agent program said on standard error before it failed, cut to a size
// that fits in one error message. One rule for every place that reports a failed
// agent run: chat turns, the Codex app-server, automations and the Telegram bridge.
#pragma once
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace backend {

// The last lines with words in them, read one at a time. Blank lines, the
// frames of a stack trace ("    at f (file:1:2)") and routine log lines (a time,
// then INFO, DEBUG or TRACE) are left out; colours are removed and invalid
// UTF-8 replaced.
class StderrReason {
 public:
  static constexpr size_t kLines = 3;
  static constexpr size_t kChars = 300;

  void add(std::string_view line);
  // At most kLines lines, each trimmed, joined by line feeds; the earliest go
  // first when together they are longer than kChars characters, and a single
  // line longer than that is cut, ending in "…". Empty when nothing was said.
  std::string text() const;

 private:
  std::deque<std::string> lines_;
};

// The same for captured output, split at line feeds.
std::string stderr_reason(std::string_view output);

}  // namespace backend
