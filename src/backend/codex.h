// The Codex CLI (`codex`, found through PATH) behind the back-end interface.
// Interactive turns will run over the long-running app-server; until that
// connection exists the back-end declines them and the chat turn runs the
// one-shot `codex exec` command line instead. Unattended runs always use it.
#pragma once
#include "backend/backend.h"
#include "backend/codex_parser.h"

namespace backend {

class Codex final : public Backend {
 public:
  constexpr Codex() = default;
  std::string_view id() const override { return "codex"; }
  std::string_view label() const override { return "ChatGPT"; }
  // The same line in both forms; `unattended` is not read.
  proc::Options command(const std::string& prompt, const std::optional<std::string>& session_id,
                        bool unattended) const override;
  std::unique_ptr<EventParser> parser() const override { return std::make_unique<CodexParser>(); }
  std::optional<std::string> extract_session_id(std::string_view stdout_text) const override;
  std::optional<std::string> detect() const override;
  bool auth_ok() const override;
};

extern const Codex CODEX;

}  // namespace backend
