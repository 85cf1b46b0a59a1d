/*
 * Reads skills from folders on disk and turns them into records for the "list_skills" command and
 * for the skill index. scan_skills_in_dir visits each subfolder, has split_frontmatter take its
 * SKILL.md apart, fills the gaps in the header with defaults and attaches the neighbouring
 * Markdown files. list_skills then joins the bundled and the user records, drops hidden ones and
 * repeated names, and sorts the rest. Nothing is cached, so each call sees the current files.
 * Folders that cannot be listed and skills that cannot be read are passed over silently.
 */
#include "corvane/skills.h"

#include <algorithm>
#include <array>
#include <set>

#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "core/context.h"
#include "core/dispatcher.h"
#include "core/storage.h"

namespace skills {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The curated built-ins in the order the catalogue shows them.
constexpr std::array<std::string_view, 7> kCurated = {
    "zudozudevu-orient",  "zudozudevu-money", "didezeveza-rudiri", "zudozudevu-research",
    "zudozudevu-account", "zudozudevu-help",  "zudozudevu-build",
};

// Each end is stripped on its own, and a value made up only of quotes becomes empty.
std::string_view strip_all(std::string_view s, char q) {
  while (!s.empty() && s.front() == q) s.remove_prefix(1);
  while (!s.empty() && s.back() == q) s.remove_suffix(1);
  return s;
}

std::string name_text(const fs::path& p) { return text::utf8_lossy(p.filename().string()); }

// Calls fn(entry) for each entry of a folder until the listing ends or fails.
template <class Fn>
void each_entry(const fs::path& dir, Fn&& fn) {
  std::error_code ec;
  // A folder that is missing or cannot be opened simply has no entries, so callers get an empty
  // list and no error.
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    fn(*it);
  }
}

}  // namespace

ojson SkillFile::to_json() const {
  ojson o = ojson::object();
  o["filename"] = filename;
  o["contents"] = contents;
  return o;
}

ojson SkillRecord::to_json() const {
  ojson o = ojson::object();
  o["name"] = name;
  o["description"] = description;
  o["label"] = label;
  o["summary"] = summary;
  o["body"] = body;
  o["skillDir"] = skill_dir;
  o["source"] = source;
  o["hidden"] = hidden;
  ojson files = ojson::array();
  for (const auto& f : siblings) files.push_back(f.to_json());
  o["siblings"] = std::move(files);
  return o;
}

// "---\nname: a\n---\nHello" gives a header with name = "a" and the body "Hello". Without an
// opening or closing line the header is nullopt and the body is the whole input, including any
// byte order mark skipped during the search.
Split split_frontmatter(std::string_view text) {
  Split none{std::nullopt, std::string(text)};
  std::string_view rest = text;
  while (rest.starts_with(kBom)) rest.remove_prefix(kBom.size());
  while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n')) rest.remove_prefix(1);

  if (rest.starts_with("---\n")) rest.remove_prefix(4);
  else if (rest.starts_with("---\r\n")) rest.remove_prefix(5);
  else return none;

  // The closing line only has to start with "---".
  size_t close = rest.find("\n---");
  if (close == std::string_view::npos) return none;
  std::string_view header = rest.substr(0, close);
  std::string_view body = rest.substr(close + 4);
  if (body.starts_with("\r\n")) body.remove_prefix(2);
  else if (body.starts_with("\n")) body.remove_prefix(1);

  FrontMatter map;
  while (true) {
    size_t nl = header.find('\n');
    std::string_view line = header.substr(0, nl);
    // The search for the closing line stops at "\n", so in a CRLF file each header line, the last
    // one too, still ends in "\r".
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The first colon splits the line, so "description: a: b" keeps "a: b" as its value. Lines
    // without a colon or with an empty key are ignored, and a repeated key takes its last value.
    if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view key = text::trim(line.substr(0, colon));
      if (!key.empty()) {
        std::string_view value = text::trim(line.substr(colon + 1));
        // Double quotes go first, then single ones: "'x'" becomes x, while '"x"' keeps its inner
        // double quotes.
        value = strip_all(strip_all(value, '"'), '\'');
        map[std::string(key)] = std::string(value);
      }
    }
    if (nl == std::string_view::npos) break;
    header.remove_prefix(nl + 1);
  }
  return Split{std::move(map), std::string(body)};
}

// The first number is the group: 0 for the curated names in table order, 1 for other names with
// the shipped prefix, 2 for the rest. "zudozudevu-money" gets {0, 1, name}. A user skill is ranked
// by its name alone, like a built-in.
SortKey skill_sort_key(std::string_view name) {
  for (size_t i = 0; i < kCurated.size(); ++i)
    if (name == kCurated[i]) return SortKey{0, static_cast<uint32_t>(i), std::string(name)};
  if (name.starts_with(kShippedPrefix)) return SortKey{1, 0, std::string(name)};
  return SortKey{2, 0, std::string(name)};
}

std::optional<fs::path> bundled_skills_dir(const core::Context& ctx) {
  if (ctx.resource_dir.empty()) return std::nullopt;
  return ctx.resource_dir / "skills";
}

std::optional<fs::path> user_skills_dir() {
  auto home = storage::home_dir();
  if (!home) return std::nullopt;
  return *home / ".zudozudevu" / ".agents" / "skills";
}

std::vector<SkillFile> read_sibling_md_files(const fs::path& skill_dir) {
  std::vector<SkillFile> out;
  each_entry(skill_dir, [&](const fs::directory_entry& e) {
    std::error_code ec;
    // Looks at the entry itself, so symbolic links are skipped here, whereas a linked skill folder
    // is accepted by scan_skills_in_dir.
    auto st = fs::symlink_status(e.path(), ec);
    if (ec || !fs::is_regular_file(st)) return;
    std::string name = e.path().filename().string();
    if (!text::is_valid_utf8(name)) return;
    // SKILL.md is left out because its text is already the record's body.
    if (name.starts_with("_") || name == "SKILL.md") return;
    if (!text::ascii_lower(name).ends_with(".md")) return;
    auto data = files::read_file(e.path());
    if (!data || !text::is_valid_utf8(*data)) return;
    out.push_back(SkillFile{std::move(name), std::move(*data)});
  });
  // Directory order is unspecified, so sorting keeps the result the same from run to run.
  std::stable_sort(out.begin(), out.end(),
                   [](const SkillFile& a, const SkillFile& b) { return a.filename < b.filename; });
  return out;
}

std::vector<SkillRecord> scan_skills_in_dir(const std::optional<fs::path>& dir, bool is_user) {
  std::vector<SkillRecord> out;
  if (!dir) return out;
  each_entry(*dir, [&](const fs::directory_entry& e) {
    std::error_code ec;
    if (!fs::is_directory(e.path(), ec)) return;
    auto data = files::read_file(e.path() / "SKILL.md");
    if (!data || !text::is_valid_utf8(*data)) return;
    auto split = split_frontmatter(*data);
    if (!split.header) return;
    const FrontMatter& fm = *split.header;
    // Returns a pointer into the header map, or null for an absent key. A key that is present but
    // empty counts as present, so "label:" gives an empty label, not the name.
    auto get = [&](const char* key) -> const std::string* {
      auto it = fm.find(key);
      return it == fm.end() ? nullptr : &it->second;
    };

    SkillRecord r;
    r.name = get("name") ? *get("name") : name_text(e.path());
    // Reached by an explicit empty "name:" line, since a missing one falls back to the folder
    // name.
    if (r.name.empty()) return;
    r.description = get("description") ? *get("description") : "";
    r.label = get("label") ? *get("label") : r.name;
    r.summary = get("summary") ? *get("summary") : r.description;
    r.hidden = get("hidden") && text::ascii_lower(*get("hidden")) == "true";
    if (is_user) r.source = "user";
    else r.source = r.name.starts_with(kTemplatePrefix) ? "template" : "core";
    r.siblings = read_sibling_md_files(e.path());
    r.body = std::string(text::trim(split.body));
    r.skill_dir = text::utf8_lossy(e.path().string());
    out.push_back(std::move(r));
  });
  return out;
}

std::vector<SkillRecord> list_skills(const core::Context& ctx) {
  auto builtin = scan_skills_in_dir(bundled_skills_dir(ctx), false);
  auto user = scan_skills_in_dir(user_skills_dir(), true);

  std::vector<SkillRecord> kept;
  std::set<std::string> seen;
  // Built-ins come first, so they win over a user skill of the same name.
  for (auto* list : {&builtin, &user}) {
    for (auto& r : *list) {
      if (r.hidden) continue;  // a hidden skill does not claim its name
      if (!seen.insert(r.name).second) continue;
      kept.push_back(std::move(r));
    }
  }
  std::stable_sort(kept.begin(), kept.end(), [](const SkillRecord& a, const SkillRecord& b) {
    return skill_sort_key(a.name) < skill_sort_key(b.name);
  });
  return kept;
}

// Merges src into dst: files of the same name are overwritten and others already in dst stay. The
// first error ends the copy and leaves what was copied so far in place.
std::expected<void, std::string> copy_dir_recursive(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  fs::create_directories(dst, ec);
  if (ec) return std::unexpected(proc::os_error(ec.value()));
  fs::directory_iterator it(src, ec);
  if (ec) return std::unexpected(proc::os_error(ec.value()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(proc::os_error(ec.value()));
    const fs::path& from = it->path();
    fs::path to = dst / from.filename();
    // The link itself is examined, so a link to a folder is never descended into and cannot cause
    // endless recursion. It goes to copy_file, which fails unless the target is a regular file.
    auto st = fs::symlink_status(from, ec);
    if (ec) return std::unexpected(proc::os_error(ec.value()));
    if (fs::is_directory(st)) {
      if (auto r = copy_dir_recursive(from, to); !r) return r;
      continue;
    }
    // copy_file follows a link to its target and carries the permission bits.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(proc::os_error(ec.value()));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops before its own
  // check and the error is only seen here.
  if (ec) return std::unexpected(proc::os_error(ec.value()));
  return {};
}

void register_commands(core::CommandTable& t) {
  t.add("list_skills", {}, [](core::App& a, const core::Args&) -> core::Result {
    ojson out = ojson::array();
    for (const auto& r : list_skills(a.ctx())) out.push_back(r.to_json());
    return out;
  });
}

}  // namespace skills
