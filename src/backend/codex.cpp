#include "backend/codex.h"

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

}  // namespace backend
