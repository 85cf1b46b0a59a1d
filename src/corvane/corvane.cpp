/*
 * Runs the Corvane program and a few helpers as child processes and turns their exit status and
 * output into answers for the page. Callers choose the arguments, corvane_bin chooses the
 * executable, and run_program captures both streams. A failure to run is told apart from a
 * non-zero exit, which some checks treat as an ordinary "no". A successful version check also
 * starts a background warm-up, and commands that change the signed-in account drop the cached tool
 * results.
 */
#include "corvane/corvane.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/process.h"
#include "base/tasks.h"
#include "base/text.h"
#include "core/storage.h"
#include "corvane/artifacts.h"
#include "corvane/corvane_api.h"
#include "corvane/corvane_serve.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

std::string lossy(const std::string& bytes) { return text::utf8_lossy(bytes); }
std::string trimmed(const std::string& bytes) { return std::string(text::trim(text::utf8_lossy(bytes))); }

// Runs a program to completion with both streams captured.
std::expected<proc::Output, std::string> run_program(std::vector<std::string> argv,
                                                     std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  // Without a limit the call waits for as long as the program runs; only check_corvane_cli passes
  // one.
  proc::Options o;
  o.argv = std::move(argv);
  return proc::run(std::move(o), limit);
}

// "5s" for whole seconds (the production limit), else milliseconds.
std::string limit_text(std::chrono::milliseconds d) {
  // 5000 ms becomes "5s", while 1500 ms leaves a remainder and becomes "1500ms".
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

}  // namespace

// A copy next to the executable wins. Otherwise the bare name is returned, and the search through
// PATH is left to the launch. A failed existence test counts as no copy.
std::string corvane_bin(const core::Context& ctx) {
  if (!ctx.exe_dir.empty()) {
    auto beside = ctx.exe_dir / "corvane";
    std::error_code ec;
    if (fs::exists(beside, ec)) return lossy(beside.string());
  }
  return "corvane";
}

std::string corvane_base_url(const core::Context& ctx) {
  const char* v = std::getenv("CORVANE_BASE_URL");
  // A variable that is set but empty, or not valid UTF-8, is ignored in favour of the configured
  // address.
  if (v && *v && text::is_valid_utf8(v)) return v;
  return ctx.corvane_agent_base_url;
}

bool is_builtin_artifact_slug(std::string_view slug) { return artifacts::is_builtin_slug(slug); }

std::expected<std::string, std::string> run_corvane(const core::Context& ctx, const std::vector<std::string>& args) {
  std::vector<std::string> argv{corvane_bin(ctx)};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run_program(std::move(argv));
  if (!r) return std::unexpected("failed to run corvane: " + r.error());
  // Output is returned with its white space intact; only the error text below is trimmed. What the
  // program wrote to stderr is dropped on success.
  if (r->status.success()) return lossy(r->out);
  return std::unexpected(trimmed(r->err));
}

std::expected<std::string, std::string> run_corvane_artifact(const core::Context& ctx, const std::string& slug,
                                                             const std::vector<std::string>& args) {
  // The refusal comes before any process is started.
  if (!is_builtin_artifact_slug(slug))
    return std::unexpected("run_corvane denied — artifact '" + slug +
                           "' is not bundled. User-authored artifacts cannot call cv.run in v1.");
  return run_corvane(ctx, args);
}

std::expected<ojson, std::string> check_corvane_cli(const core::Context& ctx) {
  // A hung CLI is killed and reaped rather than left behind at every check.
  auto v = run_program({corvane_bin(ctx), "--version"}, ctx.corvane_version_timeout);
  if (!v) return std::unexpected("corvane not found on PATH: " + v.error());
  // Tested before the exit status, so that a killed program is reported as a timeout and not by
  // its stderr.
  if (v->timed_out)
    return std::unexpected("corvane --version timed out after " + limit_text(ctx.corvane_version_timeout));
  if (!v->status.success()) return std::unexpected(lossy(v->err));
  std::string version = trimmed(v->out);

  // The path is extra information: if "which" fails or finds nothing, it stays empty and the check
  // still succeeds.
  std::string path;
  if (auto w = run_program({"which", "corvane"}, ctx.corvane_which_timeout); w && w->status.success())
    path = trimmed(w->out);

  // Reached only once the program has answered with its version. The call returns at once, so the
  // delay does not hold up the answer.
  prewarm_corvane_cli(ctx);
  ojson out = ojson::object();
  out["version"] = version;
  out["path"] = path;
  return out;
}

// The exit status is the whole answer: any non-zero exit gives false, whatever its cause. An error
// means that the program could not be run.
std::expected<bool, std::string> check_corvane_auth(const core::Context& ctx) {
  auto r = run_program({corvane_bin(ctx), "--json", "user", "retrieve"});
  if (!r) return std::unexpected("corvane user retrieve failed: " + r.error());
  return r->status.success();
}

// Runs the same command as check_corvane_auth but needs its output, so here a non-zero exit is an
// error carrying the program's stderr.
std::expected<ojson, std::string> corvane_user(const core::Context& ctx) {
  auto r = run_program({corvane_bin(ctx), "--json", "user", "retrieve"});
  if (!r) return std::unexpected("cv user retrieve failed: " + r.error());
  if (!r->status.success()) return std::unexpected(trimmed(r->err));
  try {
    return ojson::parse(lossy(r->out));
  } catch (const ojson::parse_error& e) {
    return std::unexpected(std::string("parse user: ") + e.what());
  }
}

std::expected<std::string, std::string> register_corvane_mcp() {
  // The server's command is the bare name: Claude Code finds it through the PATH
  // that the set-up step prepares, so a moved application keeps working.
  auto r = run_program({"claude", "mcp", "add", "corvane", "--", "corvane", "mcp"});
  if (!r) return std::unexpected("claude mcp add failed: " + r.error());
  if (!r->status.success()) return std::unexpected(trimmed(r->err));
  return lossy(r->out);
}

std::expected<bool, std::string> check_mcp_registered() {
  auto r = run_program({"claude", "mcp", "list"});
  if (!r) return std::unexpected("claude mcp list failed: " + r.error());
  // Both streams are searched and the exit status is not looked at. Any mention of the name
  // counts, so this does not tell whether the server works.
  return lossy(r->out + r->err).find("corvane") != std::string::npos;
}

std::expected<bool, std::string> check_corvane_skills() {
  auto home = storage::home_dir();
  if (!home) return std::unexpected(home.error());
  fs::path dir = *home / ".claude" / "skills";
  std::error_code ec;
  // No skills folder is a plain "no", while a folder that exists but cannot be opened is an error.
  if (!fs::exists(dir, ec)) return false;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(proc::os_error(ec.value()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    // The first entry whose name starts with the prefix settles it, be it a file or a folder; its
    // content is not examined.
    if (lossy(it->path().filename().string()).starts_with("corvane")) return true;
  }
  return false;
}

void prewarm_corvane_cli(const core::Context& ctx) {
  // The context is captured by value because the task sleeps first and can outlive the caller's
  // reference.
  tasks::spawn([ctx] {
    ctx.clock.sleep_for(ctx.corvane_prewarm_delay);
    corvane_serve::ensure_cv_serve(ctx);
  });
}

// Only the first argument that is not a flag decides. {"--json", "logout"} gives true; {"user",
// "login"} gives false, since "user" is met first. Empty or flag-only arguments give false.
bool changes_account(const std::vector<std::string>& args) {
  for (auto& a : args) {
    if (a.starts_with("-")) continue;  // leading flags such as --json
    return a == "logout" || a == "login" || a == "verify";
  }
  return false;
}

void register_commands(core::CommandTable& t) {
  // Shared ending of both run commands. The caller has already run the program when it passes r,
  // so the cache is cleared after the account change and entries stored during the run go too.
  auto run_and_note = [](core::App& app, const std::vector<std::string>& args,
                         const std::expected<std::string, std::string>& r) -> core::Result {
    // Signing out (or in) through the CLI changes whose wallets the tool cache
    // holds: drop it whatever the outcome, a half-done sign-out included.
    if (changes_account(args)) corvane_api::clear_tool_cache(app);
    if (!r) return std::unexpected(r.error());
    return ojson(*r);
  };
  t.add("run_corvane", {"args"}, [run_and_note](core::App& app, const core::Args& a) -> core::Result {
    auto args = a.strings("args");
    return run_and_note(app, args, run_corvane(app.ctx(), args));
  });
  t.add("run_corvane_artifact", {"slug", "args"}, [run_and_note](core::App& app, const core::Args& a) -> core::Result {
    auto slug = a.str("slug");
    auto args = a.strings("args");
    // For a refused slug the call only produces the error text: no program runs and the cache is
    // kept. An accepted slug goes straight to run_corvane, as its check is done.
    if (!is_builtin_artifact_slug(slug)) return std::unexpected(run_corvane_artifact(app.ctx(), slug, args).error());
    return run_and_note(app, args, run_corvane(app.ctx(), args));
  });
  t.add("check_corvane_cli", {},
        [](core::App& app, const core::Args&) -> core::Result { return check_corvane_cli(app.ctx()); });
  t.add("check_corvane_auth", {}, [](core::App& app, const core::Args&) -> core::Result {
    auto r = check_corvane_auth(app.ctx());
    if (!r) return std::unexpected(r.error());
    // Being signed out is sent as false, not as an error, so the page can tell it from a program
    // that would not start.
    return ojson(*r);
  });
  t.add("corvane_user", {}, [](core::App& app, const core::Args&) -> core::Result { return corvane_user(app.ctx()); });
  t.add("register_corvane_mcp", {}, [](core::App&, const core::Args&) -> core::Result {
    auto r = register_corvane_mcp();
    if (!r) return std::unexpected(r.error());
    return ojson(*r);
  });
  t.add("check_mcp_registered", {}, [](core::App&, const core::Args&) -> core::Result {
    auto r = check_mcp_registered();
    if (!r) return std::unexpected(r.error());
    return ojson(*r);
  });
  t.add("check_corvane_skills", {}, [](core::App&, const core::Args&) -> core::Result {
    auto r = check_corvane_skills();
    if (!r) return std::unexpected(r.error());
    return ojson(*r);
  });
}

}  // namespace corvane
