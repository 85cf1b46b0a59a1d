#include "backend/claude.h"

#include "app/context.h"
#include "backend/json_read.h"
#include "base/lines.h"

namespace backend {

constinit const Claude CLAUDE{};

namespace claude {

std::vector<std::string> command_line(const std::string& prompt, const std::optional<std::string>& session_id,
                                      bool unattended, const std::optional<std::filesystem::path>& skills_dir) {
  std::vector<std::string> a{"claude", "-p", "--output-format", "stream-json", "--verbose"};
  if (unattended) {
    a.insert(a.end(), {"--dangerously-skip-permissions", "--include-partial-messages"});
    if (skills_dir) a.insert(a.end(), {"--add-dir", text::utf8_lossy(skills_dir->string())});
  } else {
    a.insert(a.end(), {"--include-partial-messages", "--permission-mode", "bypassPermissions"});
  }
  if (session_id) a.insert(a.end(), {"--resume", *session_id});
  // Every flag comes first and "--" ends them, so a prompt such as "--version"
  // is sent as a prompt rather than read as an option.
  a.insert(a.end(), {"--", prompt});
  return a;
}

std::optional<std::filesystem::path> shipped_skills_dir() {
  auto dir = app::Context::production().resource_dir / "skills";
  std::error_code ec;
  if (std::filesystem::symlink_status(dir, ec).type() == std::filesystem::file_type::not_found || ec)
    return std::nullopt;
  return dir;
}

bool signed_in(const proc::Output& out) {
  if (!out.status.success()) return false;
  std::string text = text::utf8_lossy(out.out);
  auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  auto it = doc.find("loggedIn");
  return it != doc.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace claude

proc::Options Claude::command(const std::string& prompt, const std::optional<std::string>& session_id,
                              bool unattended) const {
  proc::Options o;
  o.argv = claude::command_line(prompt, session_id, unattended,
                                unattended ? claude::shipped_skills_dir() : std::nullopt);
  return o;
}

std::optional<std::string> Claude::extract_session_id(std::string_view stdout_text) const {
  return jr::first_object_line(stdout_text, [](jr::Object o) -> std::optional<std::string> {
    auto sid = jr::str(o, "session_id");
    if (jr::equals(jr::str(o, "type"), "system") && jr::equals(jr::str(o, "subtype"), "init") && sid)
      return std::string(*sid);
    return std::nullopt;
  });
}

std::optional<std::string> Claude::detect() const { return detect_version("claude"); }

bool Claude::auth_ok() const {
  auto r = run_check({"claude", "auth", "status"});
  return r && claude::signed_in(*r);
}

}  // namespace backend
