/*
 * Runs one agent program as a child process and reads the session files it leaves under the home
 * directory. For a turn it builds the argument list and later finds the session id in the output.
 * For the session list it maps a working directory to a project folder name, walks that folder and
 * summarises the opening lines of each file. Two file-scope caches, one of summaries and one of
 * recorded working directories, are kept between listings. Lookup of a single session tries the
 * folder of the given directory first and then every project folder.
 */
#include "backend/claude.h"

#include <sys/stat.h>

#include <cctype>

#include "backend/install.h"
#include "backend/json_read.h"
#include "backend/session_files.h"
#include "base/json_util.h"
#include "base/text.h"
#include "core/context.h"
#include "core/storage.h"

namespace fs = std::filesystem;

namespace backend {

// Initialised at compile time, so it is ready before any dynamic initialiser runs.
constinit const Claude CLAUDE{};

namespace claude {

// skills_dir has an effect only on unattended runs. The prompt must stay last with "--" right
// before it, because take_long_prompt looks for exactly that pair.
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
  auto dir = core::Context::for_host().resource_dir / "skills";
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone still counts as existing.
  // Any other error is treated like a missing folder.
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
  // The type is tested before the read, since get<bool>() throws on a value of another type; a
  // "loggedIn" of "true" as text counts as signed out.
  return it != doc.end() && it->is_boolean() && it->get<bool>();
}

// Different directories can share a name, as the mapping loses information: "/home/a_b/é" and
// "/home/a-b/é" both give "-home-a-b--".
std::string project_name(std::string_view cwd) {
  std::string out;
  out.reserve(cwd.size());
  size_t i = 0;
  while (i < cwd.size()) {
    unsigned char c = static_cast<unsigned char>(cwd[i]);
    if (c < 0x80) {
      out.push_back(std::isalnum(c) ? static_cast<char>(c) : '-');
      ++i;
      continue;
    }
    // A non-ASCII character: one "-" per UTF-16 unit (two beyond the BMP).
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // The lead byte alone gives the length, so a stray continuation byte counts as one character.
    // A sequence cut off at the end moves i past the size, which simply ends the loop.
    out.append(len == 4 ? "--" : "-");
    i += len;
  }
  return out;
}

std::expected<fs::path, std::string> project_sessions_dir(std::string_view cwd) {
  auto home = storage::home_dir();
  if (!home) return std::unexpected(home.error());
  return *home / ".claude" / "projects" / project_name(cwd);
}

std::expected<fs::path, std::string> find_session_file(const std::string& session_id) {
  auto home = storage::home_dir();
  if (!home) return std::unexpected(home.error());
  fs::path projects = *home / ".claude" / "projects";
  std::error_code ec;
  fs::directory_iterator it(projects, ec), end;
  if (ec) return std::unexpected("failed to read projects: " + proc::os_error(ec.value()));
  // The id becomes part of a path below, so one that fails the check is never joined and ends as
  // "not found".
  if (session_files::safe_session_id(session_id)) {
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      fs::path cand = it->path() / (session_id + ".jsonl");
      // Directory order is unspecified, so if two folders hold the same id, which one is returned
      // is not fixed.
      if (fs::exists(cand, ec)) return cand;
    }
  }
  return std::unexpected("claude session " + session_id + " not found");
}

namespace {

constexpr size_t kSummaryLines = 80;
constexpr size_t kPreviewChars = 80;
constexpr size_t kProjectNameMax = 200;

struct Summary {
  uint64_t count = 0;
  std::optional<std::string> preview;
};

// Reads just enough for a list entry, so count is not the length of the conversation. A file that
// opens with a user text and then an assistant record stops at count 2, even if hundreds of
// messages follow.
Summary read_summary(const fs::path& file) {
  Summary s;
  session_files::SummaryLines lines(file);
  if (!lines.ok()) return s;
  size_t read = 0;
  while (read < kSummaryLines) {
    auto line = lines.next();
    if (!line) break;
    ++read;
    auto v = json_util::parse(*line);
    if (!v || !v->is_object()) continue;
    std::string type = json_util::str(*v, "type");
    if (type == "assistant" || type == "user") ++s.count;
    if (!s.preview && type == "user") {
      const json* content = json_util::at_pointer(*v, "/message/content");
      std::optional<std::string> candidate;
      if (content && content->is_string()) {
        candidate = content->get<std::string>();
      } else if (content && content->is_array()) {
        for (auto& item : *content) {
          if (json_util::str(item, "type") == "text") {
            if (auto* t = json_util::member(item, "text"); t && t->is_string()) candidate = t->get<std::string>();
            // Only the first text item is considered. A user record without one, such as one
            // holding only tool results, is counted but gives no preview.
            break;
          }
        }
      }
      if (candidate) {
        std::string_view c = text::trim(*candidate);
        // Text with one of these prefixes is passed over and the preview stays empty, so a later
        // user record can still supply it.
        if (!c.empty() && !session_files::starts_with_any(c, {"<command-", "<local-", "Caveat:"}))
          s.preview = session_files::truncate_preview(c, kPreviewChars);
      }
    }
    if (s.preview && s.count >= 2) break;
  }
  // A file with lines but no message among those read still counts as 1, which keeps it listed.
  // Zero is left for files that are empty or could not be opened, and collect_sessions_in drops
  // those.
  if (s.count == 0 && read > 0) s.count = 1;
  return s;
}

// The cwd recorded in the first lines of a session file.
std::optional<std::string> recorded_cwd(const fs::path& file) {
  session_files::SummaryLines lines(file);
  for (size_t n = 0; n < kSummaryLines; ++n) {
    auto line = lines.next();
    if (!line) break;
    auto v = json_util::parse(*line);
    if (v && v->is_object()) {
      auto it = v->find("cwd");
      if (it != v->end() && it->is_string()) return it->get<std::string>();
    }
  }
  return std::nullopt;
}

session_files::SummaryCache<Summary> summaries;
session_files::SummaryCache<std::optional<std::string>> cwds;

// Appends to out, so several folders can be gathered into one list. An absent require_cwd accepts
// every file.
void collect_sessions_in(const fs::path& dir, std::vector<StoredSession>& out,
                         const std::optional<std::string>& require_cwd) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string stem;
    const fs::path& p = it->path();
    if (!session_files::jsonl_stem(p, stem) || !text::is_valid_utf8(stem)) continue;
    struct stat st {};
    // lstat describes the entry itself, so for a symbolic link the time reported is the link's,
    // not its target's.
    if (::lstat(p.c_str(), &st) != 0) continue;
    // A file with no recorded directory yields an empty optional, which differs from the required
    // one, so it is skipped. Filtering here also spares files of other directories the summary.
    if (require_cwd && cwds.get(p, st, recorded_cwd) != require_cwd) continue;
    Summary s = summaries.get(p, st, read_summary);
    if (s.count == 0) continue;
    out.push_back({stem, session_files::mtime_ms(st), s.preview, s.count});
  }
}

}  // namespace

}  // namespace claude

proc::Options Claude::command(const std::string& prompt, const std::optional<std::string>& session_id,
                              bool unattended) const {
  proc::Options o;
  o.argv =
      claude::command_line(prompt, session_id, unattended, unattended ? claude::shipped_skills_dir() : std::nullopt);
  return o;
}

std::optional<std::string> Claude::extract_session_id(std::string_view stdout_text) const {
  // Only a record with type "system", subtype "init" and a session id gives a result; an id on
  // another kind of record is ignored.
  return jr::first_object_line(stdout_text, [](jr::Object o) -> std::optional<std::string> {
    auto sid = jr::str(o, "session_id");
    if (jr::equals(jr::str(o, "type"), "system") && jr::equals(jr::str(o, "subtype"), "init") && sid)
      return std::string(*sid);
    return std::nullopt;
  });
}

std::optional<std::string> Claude::detect() const { return detect_version("claude"); }

std::expected<void, std::string> Claude::install(core::App& app) const { return install::install_claude(app); }
std::string Claude::removal_script() const { return "rm -f ~/.local/bin/claude && rm -rf ~/.local/share/claude"; }

std::vector<std::string> Claude::login_command() const { return {"claude", "auth", "login", "--claudeai"}; }
std::vector<std::string> Claude::logout_command() const { return {"claude", "auth", "logout"}; }

std::vector<StoredSession> Claude::stored_sessions(const std::string& cwd) const {
  std::vector<StoredSession> out;
  // Both listings last for the whole call, early returns included, so every cache lookup made by
  // collect_sessions_in falls within them.
  decltype(claude::summaries)::Listing listing(claude::summaries);
  decltype(claude::cwds)::Listing cwd_listing(claude::cwds);
  auto dir = claude::project_sessions_dir(cwd);
  if (!dir) return out;
  std::string name = dir->filename().string();
  // The name is pure ASCII, so its size in bytes equals its length in UTF-16 units and the limit
  // can be compared directly. A name of exactly 200 is used as it stands.
  if (name.size() <= claude::kProjectNameMax) {
    claude::collect_sessions_in(*dir, out, std::nullopt);
    return out;
  }
  // Long paths get a hashed suffix we cannot reproduce: look at every project
  // folder that shares the cut name and keep the files recorded in our cwd.
  std::string prefix = name.substr(0, claude::kProjectNameMax);
  std::error_code ec;
  fs::directory_iterator it(dir->parent_path(), ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->path().filename().string().starts_with(prefix)) claude::collect_sessions_in(it->path(), out, cwd);
  }
  return out;
}

// A miss in the folder of cwd is not final: the search goes on through all project folders, which
// also finds sessions of long paths whose folder name differs from project_name. Only an unknown
// home directory ends it early.
std::expected<fs::path, std::string> Claude::session_file(const std::string& session_id,
                                                          const std::optional<std::string>& cwd) const {
  if (cwd) {
    auto dir = claude::project_sessions_dir(*cwd);
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    fs::path cand = *dir / (session_id + ".jsonl");
    if (session_files::safe_session_id(session_id) && fs::exists(cand, ec)) return cand;
  }
  return claude::find_session_file(session_id);
}

bool Claude::transcript_record(std::string_view type) const { return type == "user" || type == "assistant"; }

bool Claude::auth_ok() const {
  auto r = run_check({"claude", "auth", "status"});
  return r && claude::signed_in(*r);
}

}  // namespace backend
