/*
 * Lists artifacts and serves their HTML and covers from two sources: bytes linked into the program
 * and files in the user's folder. A read checks the slug first, then tries the built-in set, and
 * only then builds a file path, which must resolve to a place inside the folder before it is
 * opened. Titles and descriptions come from the comment at the head of each page. Listing passes
 * over user files it cannot use, while reading one artifact reports why it failed.
 */
#include "corvane/artifacts.h"

#include <algorithm>

#include "base/files.h"
#include "base/ids.h"
#include "base/process.h"
#include "base/text.h"
#include "core/dispatcher.h"
#include "core/storage.h"

namespace artifacts {

namespace {

// Neither a dot nor a slash is accepted, so a slug that passes is a single file name part and
// cannot be "..". The explicit ranges do not depend on the locale.
bool slug_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

Artifact make_artifact(std::string_view html, const std::string& fallback, const char* source) {
  Header h = parse_frontmatter(html);
  // The fallback serves only when a key is absent. A line "title:" with nothing after it gives an
  // empty title, not the slug.
  return Artifact{h.name.value_or(fallback), h.title.value_or(fallback), h.description.value_or(""), source};
}

std::string data_url(std::string_view bytes) { return "data:image/webp;base64," + ids::base64(bytes); }

}  // namespace

bool is_builtin_slug(std::string_view slug) {
  return std::find(kBuiltinSlugs.begin(), kBuiltinSlugs.end(), slug) != kBuiltinSlugs.end();
}

bool is_builtin_read_tool(std::string_view tool) {
  return std::find(kBuiltinReadTools.begin(), kBuiltinReadTools.end(), tool) != kBuiltinReadTools.end();
}

ojson Artifact::to_json() const {
  ojson o = ojson::object();
  o["name"] = name;
  o["title"] = title;
  o["description"] = description;
  o["source"] = source;
  return o;
}

std::optional<std::string_view> builtin_html(std::string_view slug) {
  // The fixed list decides what is built in; embedded bytes under another slug are not served. The
  // view returned refers to the embedded bytes and copies nothing.
  if (!is_builtin_slug(slug)) return std::nullopt;
  auto b = embedded::find(slug);
  if (!b) return std::nullopt;
  return b->html;
}

std::optional<std::string_view> builtin_cover(std::string_view slug) {
  if (!is_builtin_slug(slug)) return std::nullopt;
  auto b = embedded::find(slug);
  // An empty cover counts as none, so callers never build a data URL without image bytes from it.
  if (!b || b->cover.empty()) return std::nullopt;
  return b->cover;
}

std::expected<void, std::string> validate_slug(std::string_view slug) {
  // The length is checked on its own because all_of is true for an empty slug.
  if (slug.empty() || slug.size() > 64) return std::unexpected(std::string("invalid artifact slug: length"));
  if (!std::all_of(slug.begin(), slug.end(), slug_char))
    return std::unexpected(std::string("invalid artifact slug: must match [a-zA-Z0-9_-]"));
  return {};
}

// Scans the first comment line by line and fills the fields it finds. Without a leading comment,
// or with one that is never closed, all three stay unset and make_artifact uses its fallbacks.
Header parse_frontmatter(std::string_view html) {
  Header h;
  std::string_view rest = text::trim_start(html);
  if (!rest.starts_with("<!--")) return h;
  rest.remove_prefix(4);
  size_t close = rest.find("-->");
  if (close == std::string_view::npos) return h;
  std::string_view inner = rest.substr(0, close);
  while (true) {
    size_t nl = inner.find('\n');
    // On the last line nl is npos, and substr then takes all that remains.
    std::string_view line = inner.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim(line);
    // The first colon splits the line, so "Title: Cards: all" gives key "title" and value "Cards:
    // all". Lines without a colon are passed over.
    if (size_t colon = line.find(':'); !line.empty() && colon != std::string_view::npos) {
      std::string key = text::ascii_lower(text::trim(line.substr(0, colon)));
      std::string value(text::trim(line.substr(colon + 1)));
      // A repeated key overwrites the earlier value, so the last one counts.
      if (key == "name") h.name = std::move(value);
      else if (key == "title") h.title = std::move(value);
      else if (key == "description") h.description = std::move(value);
    }
    if (nl == std::string_view::npos) break;
    inner.remove_prefix(nl + 1);
  }
  return h;
}

std::optional<fs::path> user_artifacts_dir() {
  auto home = storage::home_dir();
  if (!home) return std::nullopt;
  return *home / ".zudozudevu" / "artifacts";
}

std::expected<fs::path, std::string> resolve_under_user_dir(const fs::path& path, const fs::path& dir) {
  std::error_code ec;
  // canonical resolves symbolic links and "..", and fails when the file does not exist. A missing
  // artifact is therefore reported here, before any read.
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::unexpected("path resolve failed: " + proc::os_error(ec.value()));
  fs::path root = fs::canonical(dir, ec);
  if (ec) return std::unexpected("artifacts dir resolve failed: " + proc::os_error(ec.value()));
  // Whole components: ~/x/artifacts-old is not inside ~/x/artifacts.
  auto r = real.begin();
  // Walks both paths together. With root /h/artifacts, a link resolving to /h/other/a.html matches
  // "/" and "h", then fails at "other".
  for (auto d = root.begin(); d != root.end(); ++d, ++r) {
    if (d->empty()) continue;  // a trailing separator
    if (r == real.end() || *r != *d) return std::unexpected(std::string("artifact path escapes user dir"));
  }
  return real;
}

std::vector<Artifact> list_artifacts() {
  std::vector<Artifact> out;
  for (auto slug : kBuiltinSlugs) {
    // A built-in page without embedded bytes is still listed, with its slug as name and title.
    auto html = builtin_html(slug);
    out.push_back(make_artifact(html.value_or(""), std::string(slug), "corvane"));
  }
  auto dir = user_artifacts_dir();
  if (!dir) return out;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  // A user folder that does not exist is no error: the list then holds just the built-in
  // artifacts.
  if (ec) return out;
  // Directory order is unspecified, so the user's artifacts follow the built-in ones in no fixed
  // order.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension() != ".html") continue;
    std::string stem = p.stem().string();
    if (stem.empty() || !text::is_valid_utf8(stem)) continue;
    auto data = files::read_file(p);
    // One unreadable file is left out and does not spoil the list.
    if (!data || !text::is_valid_utf8(*data)) continue;
    out.push_back(make_artifact(*data, stem, "user"));
  }
  return out;
}

std::expected<std::string, std::string> read_artifact(std::string_view name) {
  if (auto v = validate_slug(name); !v) return std::unexpected(v.error());
  // Built-in pages come first, so a user file with the same slug cannot replace one.
  if (auto html = builtin_html(name)) return std::string(*html);
  auto dir = user_artifacts_dir();
  if (!dir) return std::unexpected(std::string("HOME not set"));
  auto real = resolve_under_user_dir(*dir / (std::string(name) + ".html"), *dir);
  if (!real) return std::unexpected(real.error());
  auto data = files::read_file(*real);
  if (!data) return std::unexpected("failed to read artifact " + std::string(name) + ": " + data.error());
  if (!text::is_valid_utf8(*data))
    return std::unexpected("failed to read artifact " + std::string(name) + ": stream did not contain valid UTF-8");
  return std::move(*data);
}

std::expected<std::string, std::string> read_artifact_cover(std::string_view slug) {
  if (auto v = validate_slug(slug); !v) return std::unexpected(v.error());
  // A built-in slug ends here either way: without a cover it gives an error and does not look in
  // the user's folder.
  if (is_builtin_slug(slug)) {
    if (auto cover = builtin_cover(slug)) return data_url(*cover);
    return std::unexpected("no cover for " + std::string(slug) + ": not built into this program");
  }
  auto dir = user_artifacts_dir();
  if (!dir) return std::unexpected(std::string("HOME not set"));
  auto real = resolve_under_user_dir(*dir / (std::string(slug) + ".cover.webp"), *dir);
  if (!real) return std::unexpected(real.error());
  auto data = files::read_file(*real);
  if (!data) return std::unexpected("no cover for " + std::string(slug) + ": " + data.error());
  return data_url(*data);
}

void register_commands(core::CommandTable& t) {
  t.add("list_artifacts", {}, [](core::App&, const core::Args&) -> core::Result {
    ojson out = ojson::array();
    for (const auto& a : list_artifacts()) out.push_back(a.to_json());
    return out;
  });
  t.add("read_artifact", {"name"}, [](core::App&, const core::Args& args) -> core::Result {
    std::string name = args.str("name");
    auto r = read_artifact(name);
    if (!r) return std::unexpected(r.error());
    return *r;
  });
  t.add("read_artifact_cover", {"slug"}, [](core::App&, const core::Args& args) -> core::Result {
    std::string slug = args.str("slug");
    auto r = read_artifact_cover(slug);
    if (!r) return std::unexpected(r.error());
    return *r;
  });
}

}  // namespace artifacts
