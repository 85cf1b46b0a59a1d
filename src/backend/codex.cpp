#include "backend/codex.h"

#include "backend/codex_appserver.h"
#include "backend/json_read.h"

namespace backend {

constinit const Codex CODEX{};

proc::Options Codex::command(const std::string& prompt, const std::optional<std::string>& session_id,
                             bool) const {
  proc::Options o;
  o.argv = {"codex", "exec"};
  if (session_id) o.argv.insert(o.argv.end(), {"resume", *session_id});
  // "--" before the prompt: a prompt that starts with "-" must not become an option.
  o.argv.insert(o.argv.end(),
                {"--json", "--skip-git-repo-check", "--dangerously-bypass-approvals-and-sandbox", "--", prompt});
  return o;
}

std::optional<std::string> Codex::extract_session_id(std::string_view stdout_text) const {
  // `codex exec --json` announces its thread in a `thread.started` line, and that
  // thread id is what `codex exec resume` accepts; `session_meta` lines carry the
  // same id in the stored session files.
  return jr::first_object_line(stdout_text, [](jr::Object o) -> std::optional<std::string> {
    auto type = jr::str(o, "type");
    std::optional<std::string_view> id;
    if (jr::equals(type, "session_meta")) id = jr::str_at(o, "/payload/id");
    else if (jr::equals(type, "thread.started")) id = jr::str(o, "thread_id");
    return id ? std::optional<std::string>(*id) : std::nullopt;
  });
}

std::optional<std::string> Codex::detect() const { return detect_version("codex"); }

bool Codex::auth_ok() const {
  auto r = run_check({"codex", "login", "status"});
  return r && r->status.success();
}

TurnOutcome Codex::run_chat_turn(ChatTurnRequest request, ChatEventSender sender) const {
  return CodexAppServer::instance().run_chat_turn(std::move(request), std::move(sender));
}

bool Codex::stop_chat_turn(const std::string& turn_id) const { return CodexAppServer::instance().stop_turn(turn_id); }

bool Codex::turn_succeeded(const proc::ExitStatus& status, bool saw_turn_complete) const {
  return status.success() || (status.exited() && status.code == 1 && saw_turn_complete);
}

}  // namespace backend
