// The Codex CLI (`codex`, found through PATH) behind the back-end interface.
// Interactive turns run over the long-running app-server (codex_appserver.h); the
// back-end declines them only when that program cannot be started, and the chat
// turn then runs the one-shot `codex exec` command line. Unattended runs always
// use the one-shot line.
#pragma once
#include "backend/backend.h"
#include "backend/codex_parser.h"

namespace backend {

class Codex final : public Backend {
 public:
  constexpr Codex() = default;
  std::string_view id() const override { return "codex"; }
  std::string_view label() const override { return "ChatGPT"; }
  std::span<const std::string_view> typed_names() const override {
    static constexpr std::string_view names[] = {"chatgpt", "gpt"};
    return names;
  }
  // The same line in both forms; `unattended` is not read.
  proc::Options command(const std::string& prompt, const std::optional<std::string>& session_id,
                        bool unattended) const override;
  std::unique_ptr<EventParser> parser() const override { return std::make_unique<CodexParser>(); }
  std::optional<std::string> extract_session_id(std::string_view stdout_text) const override;
  std::optional<std::string> detect() const override;
  bool auth_ok() const override;
  std::expected<void, std::string> install(core::App& app) const override;
  std::string removal_script() const override;
  std::vector<std::string> login_command() const override;
  std::vector<std::string> logout_command() const override;
  // ~/.codex/sessions/**/<...><session id>.jsonl, recording the cwd in their session_meta
  std::vector<StoredSession> stored_sessions(const std::string& cwd) const override;
  std::expected<std::filesystem::path, std::string> session_file(const std::string& session_id,
                                                                 const std::optional<std::string>& cwd) const override;
  // "response_item" records.
  bool transcript_record(std::string_view type) const override;
  // Codex may exit with 1 after a turn it reported complete; that turn ended well.
  bool turn_succeeded(const proc::ExitStatus& status, bool saw_turn_complete) const override;
  TurnOutcome run_chat_turn(ChatTurnRequest request, ChatEventSender sender) const override;
  bool stop_chat_turn(const std::string& turn_id) const override;
};

extern const Codex CODEX;

}  // namespace backend
