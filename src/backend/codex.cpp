/*
 * Implements the Codex back-end: building the `codex exec` command line, checking the installation
 * and login, finding stored sessions, and handing interactive turns to the shared CodexAppServer.
 * Stored sessions are found by walking the files under ~/.codex/sessions; read_summary extracts
 * the little a listing needs from the head of each file, and a cache shared by all calls sits in
 * front of it. The Codex object itself has no data members, so whatever lasts between calls lives
 * in that cache or in the app-server.
 */
#include "backend/codex.h"

#include "backend/codex_appserver.h"
#include "backend/install.h"
#include "backend/json_read.h"
#include "backend/session_files.h"
#include "base/json_util.h"
#include "base/text.h"
#include "core/storage.h"

namespace fs = std::filesystem;

namespace backend {

// Initialized at compile time, so other static initializers can use it whatever order they run in.
constinit const Codex CODEX{};

proc::Options Codex::command(const std::string& prompt, const std::optional<std::string>& session_id, bool) const {
  proc::Options o;
  o.argv = {"codex", "exec"};
  // Resuming session "abc" gives `codex exec resume abc --json ... -- <prompt>`; the subcommand
  // and its id come before the options.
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
  // A check that gives no result counts as not logged in, just like a failing exit status.
  return r && r->status.success();
}

std::expected<void, std::string> Codex::install(core::App& app) const { return install::install_codex(app); }
std::string Codex::removal_script() const { return "rm -f ~/.local/bin/codex"; }

std::vector<std::string> Codex::login_command() const { return {"codex", "login"}; }
std::vector<std::string> Codex::logout_command() const { return {"codex", "logout"}; }

namespace {

constexpr size_t kSummaryLines = 100;
constexpr size_t kPreviewChars = 80;

// What a listing needs from one file. The optional members stay empty when the lines read do not
// supply them.
struct Summary {
  uint64_t count = 0;
  std::optional<std::string> preview;
  std::optional<std::string> id;
  std::optional<std::string> cwd;  // the working directory recorded in the file
};

Summary read_summary(const fs::path& file) {
  Summary s;
  session_files::SummaryLines lines(file);
  if (!lines.ok()) return s;
  // Counts lines read, not records used: blank or malformed lines also use up the limit, which
  // bounds the work on a long session.
  for (size_t read = 0; read < kSummaryLines; ++read) {
    auto line = lines.next();
    if (!line) break;
    auto v = json_util::parse(*line);
    if (!v || !v->is_object()) continue;
    std::string type = json_util::str(*v, "type");
    // Once an id is known, later session_meta lines are ignored, so they cannot replace the id or
    // the cwd.
    if (type == "session_meta" && !s.id) {
      if (auto* id = json_util::at_pointer(*v, "/payload/id"); id && id->is_string()) s.id = id->get<std::string>();
      if (auto* cwd = json_util::at_pointer(*v, "/payload/cwd"); cwd && cwd->is_string())
        s.cwd = cwd->get<std::string>();
    } else if (type == "response_item") {
      auto* ptype = json_util::at_pointer(*v, "/payload/type");
      if (ptype && *ptype == "message") {
        auto* role = json_util::at_pointer(*v, "/payload/role");
        std::string r = role && role->is_string() ? role->get<std::string>() : "";
        // Counted before the preview filter below, so a user message holding only injected context
        // still adds one.
        if (r == "assistant" || r == "user") ++s.count;
        auto* content = json_util::at_pointer(*v, "/payload/content");
        // While no preview is found, each further user message is tried, so a session that opens
        // with injected context is shown by the first text after it.
        if (!s.preview && r == "user" && content && content->is_array() && !content->empty()) {
          for (auto& item : *content) {
            auto* t = json_util::member(item, "text");
            if (!t || !t->is_string()) continue;
            std::string_view c = text::trim(t->get_ref<const std::string&>());
            // These prefixes mark text that is not used as a preview; the next item of the same
            // message is then tried.
            if (c.empty() || session_files::starts_with_any(c, {"<environment_context>", "<command-", "<local-",
                                                                "# AGENTS.md instructions", "<INSTRUCTIONS>"}))
              continue;
            s.preview = session_files::truncate_preview(c, kPreviewChars);
            break;
          }
        }
      }
    }
    // Stops as soon as a listing entry can be filled, so `count` is no total: with the metadata, a
    // usable user message and an answer on the first three lines, a session of 40 messages reports
    // 2.
    if (s.id && s.preview && s.cwd && s.count >= 2) break;
  }
  return s;
}

session_files::SummaryCache<Summary> summaries;

}  // namespace

// Without a home directory or a sessions directory the list is empty, not an error.
std::vector<StoredSession> Codex::stored_sessions(const std::string& cwd) const {
  std::vector<StoredSession> out;
  auto home = storage::home_dir();
  if (!home) return out;
  fs::path root = *home / ".codex" / "sessions";
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  decltype(summaries)::Listing listing(summaries);
  session_files::walk_jsonl(root, [&](const fs::path& p, const std::string& stem, const struct stat& st) {
    Summary s = summaries.get(p, st, read_summary);
    // The paths are compared as exact strings. A file with no recorded cwd matches none, and one
    // without messages is left out.
    if (s.cwd != cwd || s.count == 0) return true;
    std::string id;
    if (s.id) {
      id = *s.id;
    } else if (text::is_valid_utf8(stem)) {
      auto pos = stem.rfind("-rollout-");
      // 9 is the length of "-rollout-": the stem "x-rollout-abc" gives "abc". Without that marker
      // the whole stem serves as the id.
      id = pos == std::string::npos ? stem : stem.substr(pos + 9);
    }
    out.push_back({id, session_files::mtime_ms(st), s.preview, s.count});
    return true;
  });
  return out;
}

// Finds the file by its name alone, without opening it; the cwd is not used.
std::expected<fs::path, std::string> Codex::session_file(const std::string& session_id,
                                                         const std::optional<std::string>&) const {
  auto home = storage::home_dir();
  if (!home) return std::unexpected(home.error());
  std::optional<fs::path> found;
  // An id that fails this check starts no walk and ends in the same "not found" error as an
  // unknown one.
  if (session_files::safe_session_id(session_id)) {
    session_files::walk_jsonl(*home / ".codex" / "sessions",
                              [&](const fs::path& p, const std::string& stem, const struct stat&) {
                                // The id is the tail of the file name, so the match is on the end
                                // of the stem.
                                if (text::is_valid_utf8(stem) && stem.ends_with(session_id)) {
                                  found = p;
                                  // Ends the walk at the first match.
                                  return false;
                                }
                                return true;
                              });
  }
  if (!found) return std::unexpected("codex session " + session_id + " not found");
  return *found;
}

bool Codex::transcript_record(std::string_view type) const { return type == "response_item"; }

// Blocks until the turn ends. When the app-server program cannot be started the outcome is
// not_handled, which leaves the turn to the caller; other errors come back as a failed turn.
TurnOutcome Codex::run_chat_turn(ChatTurnRequest request, ChatEventSender sender) const {
  return CodexAppServer::instance().run_chat_turn(std::move(request), std::move(sender));
}

// False when no turn with this id is active. Otherwise it may wait for the answer to the
// interrupt, up to the app-server's request timeout.
bool Codex::stop_chat_turn(const std::string& turn_id) const { return CodexAppServer::instance().stop_turn(turn_id); }

bool Codex::turn_succeeded(const proc::ExitStatus& status, bool saw_turn_complete) const {
  // Code 1 passes only with a completed turn seen; code 2 fails even then, as does a process that
  // did not exit by itself.
  return status.success() || (status.exited() && status.code == 1 && saw_turn_complete);
}

}  // namespace backend
