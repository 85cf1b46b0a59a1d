#include "chat/sessions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "app/storage.h"
#include "base/lines.h"
#include "base/process.h"

namespace fs = std::filesystem;

namespace sessions {

namespace {

constexpr size_t kPreviewChars = 80;
constexpr size_t kClaudeSummaryLines = 80;
constexpr size_t kCodexSummaryLines = 100;
constexpr size_t kListLimit = 200;
constexpr size_t kProjectNameMax = 200;

// Reads lines of a file for a summary: stops at end of file or at the first line
// that is not valid UTF-8.
class SummaryLines {
 public:
  explicit SummaryLines(const fs::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_CLOEXEC)), reader_(fd_) {}
  ~SummaryLines() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  std::optional<std::string> next() {
    if (fd_ < 0) return std::nullopt;
    auto line = reader_.next();
    if (!line || !text::is_valid_utf8(*line)) return std::nullopt;
    return line;
  }

 private:
  int fd_;
  LineReader reader_;
};

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  for (auto p : prefixes)
    if (s.starts_with(p)) return true;
  return false;
}

uint64_t mtime_ms_of(const struct stat& st) {
  int64_t ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// Entry names as the agents' stores use them: "<stem>.jsonl".
bool jsonl_stem(const fs::path& p, std::string& stem) {
  std::string name = p.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  if (name.substr(dot + 1) != "jsonl") return false;
  stem = name.substr(0, dot);
  return true;
}

std::string app_cwd_text() {
  auto home = paths::home_dir();
  fs::path base = home ? *home : fs::path();
  return text::utf8_lossy((base / ".zudozudevu").string());
}

// The cwd recorded in the first lines of a Claude Code session file.
std::optional<std::string> claude_recorded_cwd(const fs::path& file) {
  SummaryLines lines(file);
  for (size_t n = 0; n < kClaudeSummaryLines; ++n) {
    auto line = lines.next();
    if (!line) break;
    auto v = jsonx::parse(*line);
    if (v && v->is_object()) {
      auto it = v->find("cwd");
      if (it != v->end() && it->is_string()) return it->get<std::string>();
    }
  }
  return std::nullopt;
}

void collect_sessions_in(const fs::path& dir, std::vector<SessionMeta>& out,
                         const std::optional<std::string>& require_cwd) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string stem;
    const fs::path& p = it->path();
    if (!jsonl_stem(p, stem) || !text::is_valid_utf8(stem)) continue;
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (require_cwd && claude_recorded_cwd(p) != require_cwd) continue;
    Summary s = read_session_summary(p);
    if (s.count == 0) continue;
    out.push_back({stem, mtime_ms_of(st), s.preview, s.count, "claude"});
  }
}

void collect_claude_sessions(const std::string& cwd, std::vector<SessionMeta>& out) {
  auto dir = project_sessions_dir(cwd);
  if (!dir) return;
  std::string name = dir->filename().string();
  if (name.size() <= kProjectNameMax) {
    collect_sessions_in(*dir, out, std::nullopt);
    return;
  }
  // Long paths get a hashed suffix we cannot reproduce: look at every project
  // folder that shares the cut name and keep the files recorded in our cwd.
  std::string prefix = name.substr(0, kProjectNameMax);
  std::error_code ec;
  fs::directory_iterator it(dir->parent_path(), ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->path().filename().string().starts_with(prefix)) collect_sessions_in(it->path(), out, cwd);
  }
}

// Depth-first walk of a folder tree (last pushed, first read), calling `visit`
// for every file entry ending in ".jsonl" until it returns false.
template <class Visit>
void walk_jsonl(const fs::path& root, Visit visit) {
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      const fs::path& p = it->path();
      struct stat st{};
      if (::lstat(p.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        stack.push_back(p);
        continue;
      }
      std::string stem;
      if (!jsonl_stem(p, stem)) continue;
      if (!visit(p, stem, st)) return;
    }
  }
}

void collect_codex_sessions(const std::string& cwd, std::vector<SessionMeta>& out) {
  auto home = paths::home_dir();
  if (!home) return;
  fs::path root = *home / ".codex" / "sessions";
  std::error_code ec;
  if (!fs::exists(root, ec)) return;
  walk_jsonl(root, [&](const fs::path& p, const std::string& stem, const struct stat& st) {
    Summary s = read_codex_session_summary(p);
    if (s.cwd != cwd || s.count == 0) return true;
    std::string id;
    if (s.id) {
      id = *s.id;
    } else if (text::is_valid_utf8(stem)) {
      auto pos = stem.rfind("-rollout-");
      id = pos == std::string::npos ? stem : stem.substr(pos + 9);
    }
    out.push_back({id, mtime_ms_of(st), s.preview, s.count, "codex"});
    return true;
  });
}

// Session ids come from the page: they name a file inside a store and nothing
// else.
bool safe_session_id(const std::string& id) {
  return !id.empty() && id.find('/') == std::string::npos && id.find('\\') == std::string::npos &&
         id.find('\0') == std::string::npos && id != "." && id != "..";
}

}  // namespace

ojson SessionMeta::to_json() const {
  ojson o = ojson::object();
  o["id"] = id;
  o["mtime_ms"] = mtime_ms;
  o["preview"] = preview ? ojson(*preview) : ojson(nullptr);
  o["message_count"] = message_count;
  o["source"] = source;
  return o;
}

std::string truncate_preview(std::string_view textv, size_t max) {
  std::string_view t = text::trim(textv);
  if (text::char_count(t) > max) return text::take_chars(t, max) + "\xE2\x80\xA6";
  return std::string(t);
}

std::string claude_project_name(std::string_view cwd) {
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
    out.append(len == 4 ? "--" : "-");
    i += len;
  }
  return out;
}

std::expected<fs::path, std::string> project_sessions_dir(std::string_view cwd) {
  auto home = paths::home_dir();
  if (!home) return std::unexpected(home.error());
  return *home / ".claude" / "projects" / claude_project_name(cwd);
}

Summary read_session_summary(const fs::path& file) {
  Summary s;
  SummaryLines lines(file);
  if (!lines.ok()) return s;
  size_t read = 0;
  while (read < kClaudeSummaryLines) {
    auto line = lines.next();
    if (!line) break;
    ++read;
    auto v = jsonx::parse(*line);
    if (!v || !v->is_object()) continue;
    std::string type = jsonx::str(*v, "type");
    if (type == "assistant" || type == "user") ++s.count;
    if (!s.preview && type == "user") {
      const json* content = jsonx::at_pointer(*v, "/message/content");
      std::optional<std::string> candidate;
      if (content && content->is_string()) {
        candidate = content->get<std::string>();
      } else if (content && content->is_array()) {
        for (auto& item : *content) {
          if (jsonx::str(item, "type") == "text") {
            if (auto* t = jsonx::member(item, "text"); t && t->is_string()) candidate = t->get<std::string>();
            break;
          }
        }
      }
      if (candidate) {
        std::string_view c = text::trim(*candidate);
        if (!c.empty() && !starts_with_any(c, {"<command-", "<local-", "Caveat:"}))
          s.preview = truncate_preview(c, kPreviewChars);
      }
    }
    if (s.preview && s.count >= 2) break;
  }
  if (s.count == 0 && read > 0) s.count = 1;
  return s;
}

Summary read_codex_session_summary(const fs::path& file) {
  Summary s;
  SummaryLines lines(file);
  if (!lines.ok()) return s;
  for (size_t read = 0; read < kCodexSummaryLines; ++read) {
    auto line = lines.next();
    if (!line) break;
    auto v = jsonx::parse(*line);
    if (!v || !v->is_object()) continue;
    std::string type = jsonx::str(*v, "type");
    if (type == "session_meta" && !s.id) {
      if (auto* id = jsonx::at_pointer(*v, "/payload/id"); id && id->is_string()) s.id = id->get<std::string>();
      if (auto* cwd = jsonx::at_pointer(*v, "/payload/cwd"); cwd && cwd->is_string()) s.cwd = cwd->get<std::string>();
    } else if (type == "response_item") {
      auto* ptype = jsonx::at_pointer(*v, "/payload/type");
      if (ptype && *ptype == "message") {
        auto* role = jsonx::at_pointer(*v, "/payload/role");
        std::string r = role && role->is_string() ? role->get<std::string>() : "";
        if (r == "assistant" || r == "user") ++s.count;
        auto* content = jsonx::at_pointer(*v, "/payload/content");
        if (!s.preview && r == "user" && content && content->is_array() && !content->empty()) {
          for (auto& item : *content) {
            auto* t = jsonx::member(item, "text");
            if (!t || !t->is_string()) continue;
            std::string_view c = text::trim(t->get_ref<const std::string&>());
            if (c.empty() || starts_with_any(c, {"<environment_context>", "<command-", "<local-",
                                                 "# AGENTS.md instructions", "<INSTRUCTIONS>"}))
              continue;
            s.preview = truncate_preview(c, kPreviewChars);
            break;
          }
        }
      }
    }
    if (s.id && s.preview && s.cwd && s.count >= 2) break;
  }
  return s;
}

std::vector<SessionMeta> list_sessions() {
  std::vector<SessionMeta> out;
  if (!paths::home_dir()) return out;
  std::string cwd = app_cwd_text();
  collect_claude_sessions(cwd, out);
  collect_codex_sessions(cwd, out);
  std::stable_sort(out.begin(), out.end(),
                   [](const SessionMeta& a, const SessionMeta& b) { return a.mtime_ms > b.mtime_ms; });
  if (out.size() > kListLimit) out.resize(kListLimit);
  return out;
}

ojson LoadSessionResult::to_json() const {
  ojson o = ojson::object();
  ojson ev = ojson::array();
  for (auto& e : events) ev.push_back(e);
  o["events"] = std::move(ev);
  o["start"] = start;
  o["total"] = total;
  return o;
}

std::expected<fs::path, std::string> find_claude_session_file(const std::string& session_id) {
  auto home = paths::home_dir();
  if (!home) return std::unexpected(home.error());
  fs::path projects = *home / ".claude" / "projects";
  std::error_code ec;
  fs::directory_iterator it(projects, ec), end;
  if (ec) return std::unexpected("failed to read projects: " + proc::os_error(ec.value()));
  if (safe_session_id(session_id)) {
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      fs::path cand = it->path() / (session_id + ".jsonl");
      if (fs::exists(cand, ec)) return cand;
    }
  }
  return std::unexpected("claude session " + session_id + " not found");
}

std::expected<fs::path, std::string> find_codex_session_file(const std::string& session_id) {
  auto home = paths::home_dir();
  if (!home) return std::unexpected(home.error());
  std::optional<fs::path> found;
  if (safe_session_id(session_id)) {
    walk_jsonl(*home / ".codex" / "sessions", [&](const fs::path& p, const std::string& stem, const struct stat&) {
      if (text::is_valid_utf8(stem) && stem.ends_with(session_id)) {
        found = p;
        return false;
      }
      return true;
    });
  }
  if (!found) return std::unexpected("codex session " + session_id + " not found");
  return *found;
}

namespace {

// A fast JSON checker for session lines: says whether a line is one whole JSON
// value and, for an object, gives its top-level "type" when that is a string.
// Session files run to hundreds of megabytes, and only the page that is asked
// for needs a full parse.
class JsonScan {
 public:
  explicit JsonScan(std::string_view s) : s_(s) {}

  bool run(std::string* type) {
    type_ = type;
    ws();
    if (!value(0)) return false;
    ws();
    return i_ == s_.size();
  }

 private:
  static constexpr int kMaxDepth = 512;

  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  bool lit(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  bool string(std::string* out) {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    ++i_;
    size_t begin = i_;
    bool escaped = false;
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        if (out) {
          if (escaped) {
            // Rare: let the full parser decode escapes.
            auto v = json::parse(s_.substr(begin - 1, i_ - begin + 2), nullptr, false);
            *out = v.is_string() ? v.get<std::string>() : std::string();
          } else {
            out->assign(s_.substr(begin, i_ - begin));
          }
        }
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        escaped = true;
        if (++i_ >= s_.size()) return false;
        char e = s_[i_];
        if (e == 'u') {
          for (int k = 1; k <= 4; ++k)
            if (i_ + k >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_ + k]))) return false;
          i_ += 4;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
      }
      ++i_;
    }
    return false;
  }

  bool number() {
    size_t b = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ >= s_.size()) return false;
    if (s_[i_] == '0') {
      ++i_;
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    } else {
      return false;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      size_t d = i_;
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
      if (d == i_) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      size_t d = i_;
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
      if (d == i_) return false;
    }
    return i_ > b;
  }

  bool value(int depth) {
    if (i_ >= s_.size() || depth > kMaxDepth) return false;
    switch (s_[i_]) {
      case '{': {
        ++i_;
        ws();
        if (i_ < s_.size() && s_[i_] == '}') {
          ++i_;
          return true;
        }
        while (true) {
          ws();
          std::string key;
          if (!string(depth == 0 ? &key : nullptr)) return false;
          ws();
          if (i_ >= s_.size() || s_[i_] != ':') return false;
          ++i_;
          ws();
          if (depth == 0 && key == "type" && i_ < s_.size() && s_[i_] == '"') {
            if (!string(type_)) return false;
          } else if (!value(depth + 1)) {
            return false;
          }
          ws();
          if (i_ >= s_.size()) return false;
          if (s_[i_] == ',') {
            ++i_;
            continue;
          }
          if (s_[i_] == '}') {
            ++i_;
            return true;
          }
          return false;
        }
      }
      case '[': {
        ++i_;
        ws();
        if (i_ < s_.size() && s_[i_] == ']') {
          ++i_;
          return true;
        }
        while (true) {
          ws();
          if (!value(depth + 1)) return false;
          ws();
          if (i_ >= s_.size()) return false;
          if (s_[i_] == ',') {
            ++i_;
            continue;
          }
          if (s_[i_] == ']') {
            ++i_;
            return true;
          }
          return false;
        }
      }
      case '"': return string(nullptr);
      case 't': return lit("true");
      case 'f': return lit("false");
      case 'n': return lit("null");
      default: return number();
    }
  }

  std::string_view s_;
  size_t i_ = 0;
  std::string* type_ = nullptr;
};

bool keep_record(const std::string& source, const std::string& type) {
  if (source == "codex") return type == "response_item";
  if (source == "claude") return type == "user" || type == "assistant";
  return true;
}

}  // namespace

std::expected<LoadSessionResult, std::string> load_session(const LoadSessionArgs& a) {
  std::string source = a.source.value_or("claude");
  fs::path file;
  if (source == "codex") {
    auto f = find_codex_session_file(a.session_id);
    if (!f) return std::unexpected(f.error());
    file = *f;
  } else {
    std::optional<fs::path> direct;
    if (a.cwd) {
      auto dir = project_sessions_dir(*a.cwd);
      if (!dir) return std::unexpected(dir.error());
      std::error_code ec;
      fs::path cand = *dir / (a.session_id + ".jsonl");
      if (safe_session_id(a.session_id) && fs::exists(cand, ec)) direct = cand;
    }
    if (direct) {
      file = *direct;
    } else {
      auto f = find_claude_session_file(a.session_id);
      if (!f) return std::unexpected(f.error());
      file = *f;
    }
  }

  // Pass one streams the file, checks it is UTF-8 and notes where each kept
  // record lies; pass two parses only the requested page. Memory stays bounded
  // by the longest line, not by the size of the file.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("failed to read session: " + proc::os_error(errno));
  struct Span {
    uint64_t offset;
    uint64_t length;
  };
  std::vector<Span> kept;
  auto on_line = [&](std::string_view line, uint64_t offset) {
    std::string_view t = text::trim(line);
    if (t.empty()) return;
    std::string type;
    if (!JsonScan(t).run(&type)) return;
    if (!keep_record(source, type)) return;
    kept.push_back({offset, line.size()});
  };
  {
    std::string buf;
    uint64_t buf_offset = 0;  // file offset of buf[0]
    std::vector<char> chunk(1 << 20);
    bool eof = false;
    while (!eof) {
      ssize_t n = ::read(fd, chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        ::close(fd);
        return std::unexpected("failed to read session: " + proc::os_error(e));
      }
      if (n == 0) eof = true;
      else buf.append(chunk.data(), static_cast<size_t>(n));
      size_t pos = 0;
      while (true) {
        size_t nl = buf.find('\n', pos);
        if (nl == std::string::npos) {
          if (!eof) break;
          nl = buf.size();
          if (pos == nl) break;
        }
        std::string_view line(buf.data() + pos, nl - pos);
        if (!text::is_valid_utf8(line)) {
          ::close(fd);
          return std::unexpected(std::string("failed to read session: stream did not contain valid UTF-8"));
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        on_line(line, buf_offset + pos);
        pos = nl + 1;
        if (pos > buf.size()) break;
      }
      if (pos >= buf.size()) {
        buf_offset += buf.size();
        buf.clear();
      } else if (pos > 0) {
        buf_offset += pos;
        buf.erase(0, pos);
      }
    }
  }

  LoadSessionResult r;
  r.total = kept.size();
  uint64_t limit = a.limit.value_or(150);
  uint64_t end = a.before_idx ? std::min<uint64_t>(*a.before_idx, r.total) : r.total;
  r.start = limit > end ? 0 : end - limit;
  std::string line;
  for (uint64_t i = r.start; i < end; ++i) {
    line.resize(kept[i].length);
    ssize_t got = ::pread(fd, line.data(), line.size(), static_cast<off_t>(kept[i].offset));
    if (got != static_cast<ssize_t>(line.size())) {
      int e = got < 0 ? errno : EIO;
      ::close(fd);
      return std::unexpected("failed to read session: " + proc::os_error(e));
    }
    std::string_view t = text::trim(line);
    ojson v = ojson::parse(t.begin(), t.end(), nullptr, /*allow_exceptions=*/false);
    // The file may have been rewritten between the passes; a record that no
    // longer parses is dropped rather than failing the page.
    if (!v.is_discarded()) r.events.push_back(std::move(v));
  }
  ::close(fd);
  return r;
}

void register_commands(app::CommandTable& t) {
  t.add("list_sessions", {}, [](app::App&, const app::Args&) -> app::Result {
    ojson arr = ojson::array();
    for (auto& s : list_sessions()) arr.push_back(s.to_json());
    return arr;
  });
  t.add("load_session", {"sessionId", "source?", "cwd?", "limit?", "beforeIdx?"},
        [](app::App&, const app::Args& a) -> app::Result {
    LoadSessionArgs la;
    la.session_id = a.str("sessionId");
    la.source = a.opt_str("source");
    la.cwd = a.opt_str("cwd");
    auto unsigned_arg = [&](const char* key) -> std::optional<uint64_t> {
      auto v = a.opt_integer(key);
      if (v && *v < 0) a.fail(key, "invalid value: integer `" + std::to_string(*v) + "`, expected usize");
      return v ? std::optional<uint64_t>(static_cast<uint64_t>(*v)) : std::nullopt;
    };
    la.limit = unsigned_arg("limit");
    la.before_idx = unsigned_arg("beforeIdx");
    auto r = load_session(la);
    if (!r) return std::unexpected(r.error());
    return r->to_json();
  });
}

}  // namespace sessions
