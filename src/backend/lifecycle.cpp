/*
 * Asks the agent programs short questions by running them, and offers the answers as commands to
 * the page. The version checks and signing out run a program through backend::run_check, while the
 * sign-in checks go to the back-end objects. Errors travel up as plain strings, and
 * register_commands hands them on unchanged or wraps the success value in JSON.
 */
#include "backend/lifecycle.h"

#include "backend/claude.h"
#include "backend/codex.h"
#include "base/text.h"

namespace lifecycle {

namespace {

std::expected<std::string, std::string> check_version(const std::string& program) {
  auto r = backend::run_check({program, "--version"});
  // Failure has two layers here: r itself holds an error when the program could not be run, and
  // r->status tells how a program that did run ended.
  if (!r) return std::unexpected(program + " not found on PATH: " + r.error());
  if (!r->status.success()) return std::unexpected(text::utf8_lossy(r->err));
  return std::string(text::trim(text::utf8_lossy(r->out)));
}

// ASCII lower-casing gives the same answer as full Unicode lower-casing for the
// phrases searched here: no non-ASCII character lower-cases into their letters.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::expected<std::string, std::string> check_claude() { return check_version("claude"); }
std::expected<std::string, std::string> check_codex() { return check_version("codex"); }

bool check_claude_auth() { return backend::CLAUDE.auth_ok(); }
bool check_codex_auth() { return backend::CODEX.auth_ok(); }

std::expected<void, std::string> logout_backend(const std::string& name) {
  auto be = backend::backend_by_id(name);
  if (!be) return std::unexpected(be.error());
  auto r = backend::run_check((*be)->logout_command());
  if (!r) return std::unexpected("failed to run " + name + " logout: " + r.error());
  std::string err = text::utf8_lossy(r->err);
  std::string out = text::utf8_lossy(r->out);
  // Lower-cased copies serve the search alone; the error text returned below keeps its own
  // capitals.
  std::string err_l = lower(err), out_l = lower(out);
  // The phrases are looked for before the exit status, on both outputs, so a program that prints
  // "Not logged in" and exits with 1 still gives success.
  for (const char* phrase : {"not logged in", "not signed in"})
    if (err_l.find(phrase) != std::string::npos || out_l.find(phrase) != std::string::npos) return {};
  if (r->status.success()) return {};
  return std::unexpected(std::string(text::trim(err)));
}

void register_commands(core::CommandTable& t) {
  auto version = [](std::expected<std::string, std::string> r) -> core::Result {
    if (!r) return std::unexpected(r.error());
    return ojson(*r);
  };
  t.add("check_claude", {}, [version](core::App&, const core::Args&) { return version(check_claude()); });
  t.add("check_codex", {}, [version](core::App&, const core::Args&) { return version(check_codex()); });
  t.add("check_claude_auth", {},
        [](core::App&, const core::Args&) -> core::Result { return ojson(check_claude_auth()); });
  t.add("check_codex_auth", {},
        [](core::App&, const core::Args&) -> core::Result { return ojson(check_codex_auth()); });
  t.add("logout_backend", {"name"}, [](core::App&, const core::Args& a) -> core::Result {
    std::string name = a.str("name");
    auto r = logout_backend(name);
    if (!r) return std::unexpected(r.error());
    // Signing out has no value to report, so success is a JSON null.
    return ojson(nullptr);
  });
}

}  // namespace lifecycle
