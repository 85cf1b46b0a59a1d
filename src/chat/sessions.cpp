/*
 * Lists the sessions that the back-ends have stored and loads one of them a page at a time.
 * Listing merges what each back-end reports, newest first. Loading goes over the file twice on one
 * descriptor: index_records checks every line and notes where the wanted records lie, then
 * read_page parses only the records of the requested page. Positions in a page count kept records,
 * not lines of the file, so they hold only under the same filter.
 */
#include "chat/sessions.h"

#include <fcntl.h>
#include <simdjson.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "backend/backend.h"
#include "base/process.h"
#include "base/text.h"
#include "core/storage.h"

namespace fs = std::filesystem;

namespace sessions {

namespace {

// Applied after merging and sorting, so it bounds the whole list and not each back-end's share.
constexpr size_t kListLimit = 200;

std::string app_cwd_text() {
  auto home = storage::home_dir();
  fs::path base = home ? *home : fs::path();
  return text::utf8_lossy((base / ".zudozudevu").string());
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

std::vector<SessionMeta> list_sessions() {
  std::vector<SessionMeta> out;
  if (!storage::home_dir()) return out;
  std::string cwd = app_cwd_text();
  for (const backend::Backend* be : backend::all_backends())
    for (auto& s : be->stored_sessions(cwd))
      out.push_back({std::move(s.id), s.mtime_ms, std::move(s.preview), s.message_count, std::string(be->id())});
  // Newest first; sessions with equal times stay in the order in which the back-ends reported
  // them.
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
  // The index of the page's first record. A caller gets the page before this one by passing it
  // back as before_idx. It cannot be worked out from the number of events, since read_page may
  // drop records.
  o["start"] = start;
  o["total"] = total;
  return o;
}

namespace {

// Where one kept record lies in the file.
struct RecordSpan {
  // Counted in bytes from the start of the file, as pread needs it.
  uint64_t offset;
  // Leaves out the line feed and a carriage return before it, but not other surrounding blanks;
  // read_page trims those again.
  uint64_t length;
};

// Whether a line is one whole JSON value, and the top-level "type" of an object
// ("" when there is none or it is not a string). Session files run to hundreds of
// megabytes; only the page that is asked for gets a full parse.
class TypeCheck {
 public:
  bool whole_json(std::string_view line, std::string& type) {
    type.clear();
    // simdjson reads past the end of its input, so the line is copied into a buffer with the
    // padding it requires. The false passed to parse says that this padding is there and no
    // further copy is needed.
    buf_.assign(line.begin(), line.end());
    buf_.resize(line.size() + simdjson::SIMDJSON_PADDING);
    simdjson::dom::element doc;
    if (parser_.parse(buf_.data(), line.size(), false).get(doc)) return false;
    simdjson::dom::object o;
    std::string_view t;
    // The text belongs to the parser and lasts only until its next parse, hence the copy into
    // type. JSON that is not an object still counts as whole, with an empty type.
    if (!doc.get(o) && !o.at_key("type").get(t)) type.assign(t);
    return true;
  }

 private:
  simdjson::dom::parser parser_;
  std::vector<char> buf_;
};

// Streams the file once: checks that it is UTF-8 and notes where each record
// that `keep` accepts lies. Memory stays bounded by the longest line.
template <class Keep>
std::expected<std::vector<RecordSpan>, std::string> index_records(int fd, Keep keep) {
  std::vector<RecordSpan> kept;
  TypeCheck check;
  std::string type;
  std::string buf;
  uint64_t buf_offset = 0;  // file offset of buf[0]
  std::vector<char> chunk(1 << 20);
  bool eof = false;
  while (!eof) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("failed to read session: " + proc::os_error(errno));
    }
    // The end of the file still goes through the loop below once more, for a last line without a
    // line feed.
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
      // Checked per line and not per chunk, because a chunk may end in the middle of a character.
      // One bad line fails the whole load, even if its record would not have been kept.
      if (!text::is_valid_utf8(line))
        return std::unexpected(std::string("failed to read session: stream did not contain valid UTF-8"));
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      std::string_view t = text::trim(line);
      if (!t.empty() && check.whole_json(t, type) && keep(type)) kept.push_back({buf_offset + pos, line.size()});
      pos = nl + 1;
      if (pos > buf.size()) break;
    }
    // Carries an unfinished line over to the next chunk. With 10 bytes buffered and the last line
    // feed at index 6, pos is 7: the offset grows by 7 and 3 bytes stay as the new start of buf.
    // The offset has to move with each removal, or later spans would point at the wrong bytes.
    if (pos >= buf.size()) {
      buf_offset += buf.size();
      buf.clear();
    } else if (pos > 0) {
      buf_offset += pos;
      buf.erase(0, pos);
    }
  }
  return kept;
}

// Reads and parses the records [start, end) of the index.
std::expected<std::vector<ojson>, std::string> read_page(int fd, const std::vector<RecordSpan>& index, uint64_t start,
                                                         uint64_t end) {
  std::vector<ojson> out;
  std::string line;
  for (uint64_t i = start; i < end; ++i) {
    line.resize(index[i].length);
    ssize_t got = ::pread(fd, line.data(), line.size(), static_cast<off_t>(index[i].offset));
    // A short read means that the file has shrunk since it was indexed. It sets no errno, so it is
    // reported as EIO.
    if (got != static_cast<ssize_t>(line.size()))
      return std::unexpected("failed to read session: " + proc::os_error(got < 0 ? errno : EIO));
    std::string_view t = text::trim(line);
    ojson v = ojson::parse(t.begin(), t.end(), nullptr, /*allow_exceptions=*/false);
    // The file may have been rewritten since it was indexed; a record that no
    // longer parses is dropped rather than failing the page.
    if (!v.is_discarded()) out.push_back(std::move(v));
  }
  return out;
}

}  // namespace

std::expected<LoadSessionResult, std::string> load_session(const LoadSessionArgs& a) {
  auto named = backend::backend_by_id(a.source.value_or(std::string(backend::all_backends().front()->id())));
  const backend::Backend& store = named ? **named : *backend::all_backends().front();
  auto file = store.session_file(a.session_id, a.cwd);
  if (!file) return std::unexpected(file.error());

  int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("failed to read session: " + proc::os_error(errno));
  // A source that names no back-end falls back to the first one's files, and then every line of
  // whole JSON is kept, whatever its type.
  auto index = index_records(fd, [&](std::string_view type) { return !named || store.transcript_record(type); });
  if (!index) {
    ::close(fd);
    return std::unexpected(index.error());
  }

  LoadSessionResult r;
  r.total = index->size();
  uint64_t limit = a.limit.value_or(150);
  uint64_t end = a.before_idx ? std::min<uint64_t>(*a.before_idx, r.total) : r.total;
  // With 400 records and the default limit, the first page is [250, 400). Passing 250 as
  // before_idx gives [100, 250), and passing 100 gives [0, 100). The comparison comes first
  // because the unsigned subtraction would wrap around.
  r.start = limit > end ? 0 : end - limit;
  // Reads through the same open descriptor as the index, so the spans still belong to this file
  // even if another one has meanwhile taken its path.
  auto page = read_page(fd, *index, r.start, end);
  ::close(fd);
  if (!page) return std::unexpected(page.error());
  r.events = std::move(*page);
  return r;
}

void register_commands(core::CommandTable& t) {
  t.add("list_sessions", {}, [](core::App&, const core::Args&) -> core::Result {
    ojson arr = ojson::array();
    for (auto& s : list_sessions()) arr.push_back(s.to_json());
    return arr;
  });
  t.add("load_session", {"sessionId", "source?", "cwd?", "limit?", "beforeIdx?"},
        [](core::App&, const core::Args& a) -> core::Result {
          LoadSessionArgs la;
          la.session_id = a.str("sessionId");
          la.source = a.opt_str("source");
          la.cwd = a.opt_str("cwd");
          // Negative numbers are refused before the cast, which would turn -1 into
          // 18446744073709551615. An absent argument stays absent, so that load_session applies
          // its own defaults.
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
