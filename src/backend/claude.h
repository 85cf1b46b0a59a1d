// Claude Code (`claude`, found through PATH) behind the back-end interface. Its
// turns always run as a child process; it declines in-process turns.
#pragma once
#include <filesystem>

#include "backend/backend.h"
#include "backend/claude_parser.h"

namespace backend {

class Claude final : public Backend {
 public:
  constexpr Claude() = default;
  std::string_view id() const override { return "claude"; }
  std::string_view label() const override { return "Claude"; }
  proc::Options command(const std::string& prompt, const std::optional<std::string>& session_id,
                        bool unattended) const override;
  std::unique_ptr<EventParser> parser() const override { return std::make_unique<ClaudeParser>(); }
  std::optional<std::string> extract_session_id(std::string_view stdout_text) const override;
  std::optional<std::string> detect() const override;
  bool auth_ok() const override;
  std::expected<void, std::string> install(core::App& app) const override;
  std::string removal_script() const override;
  std::vector<std::string> login_command() const override;
  std::vector<std::string> logout_command() const override;
  // ~/.claude/projects/<project name of cwd>/<session id>.jsonl
  std::vector<StoredSession> stored_sessions(const std::string& cwd) const override;
  std::expected<std::filesystem::path, std::string> session_file(const std::string& session_id,
                                                                 const std::optional<std::string>& cwd) const override;
  // "user" and "assistant" records.
  bool transcript_record(std::string_view type) const override;
};

extern const Claude CLAUDE;

namespace claude {
// The turn's argument list (program first). `skills_dir` is the shipped skills
// folder that unattended runs may read, when it exists.
std::vector<std::string> command_line(const std::string& prompt, const std::optional<std::string>& session_id,
                                      bool unattended, const std::optional<std::filesystem::path>& skills_dir);
// The shipped skills folder when it exists on disk.
std::optional<std::filesystem::path> shipped_skills_dir();
// `claude auth status` reports a signed-in user: exit 0 and a JSON object whose
// `loggedIn` is true.
bool signed_in(const proc::Output& out);

// Claude Code's name for a working directory's project folder: every character
// that is not an ASCII letter or digit becomes "-" (one per UTF-16 unit, as the
// program counts them).
std::string project_name(std::string_view cwd);
// ~/.claude/projects/<project name>; fails only with "HOME not set".
std::expected<std::filesystem::path, std::string> project_sessions_dir(std::string_view cwd);
// The first file named <session id>.jsonl in any project folder.
std::expected<std::filesystem::path, std::string> find_session_file(const std::string& session_id);
}  // namespace claude

}  // namespace backend
