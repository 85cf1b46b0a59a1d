/*
 * Turns the "set_project_instructions" command into an updated AGENTS.md under the home folder.
 * The prompt and an index of the skills found on disk are joined by build_block into one marked
 * block, and merge_block fits that block into the file's old text. The old text is read, merged
 * and replaced under one process-wide lock, while the skill scan before it and the CLAUDE.md link
 * after it run outside that lock. Failing to create the folder or write AGENTS.md is reported to
 * the caller.
 */
#include "corvane/project_instructions.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "core/context.h"
#include "core/dispatcher.h"
#include "core/storage.h"

namespace project_instructions {

namespace fs = std::filesystem;

namespace {

// The \xE2\x80\x94 bytes are a UTF-8 em dash. Keep the space after them: a hex escape takes in
// every hex digit that follows, so a letter from a to f placed directly behind it would change the
// character.
constexpr std::string_view kIndexIntro =
    "When the user's request matches one of these, read the full body via `cat <path>` before acting on it. "
    "The body is the authoritative workflow \xE2\x80\x94 don't reinvent. **These are the ONLY skills available** "
    "\xE2\x80\x94 do not suggest `cv skill install` or anything else; the desktop app ships its catalog in the "
    "bundle, not via npm.";

// The save path named here must stay the folder that skills::user_skills_dir returns, or
// scan_skill_index will not find the personalized skill.
constexpr std::string_view kTemplatesIntro =
    "When the user invokes one (e.g. \"Use the zudozudevu-template-watch-wallet template\"), read its SKILL.md "
    "\xE2\x80\x94 especially the \"How to use this template\" section \xE2\x80\x94 walk the user through the "
    "parameters, then write the personalized skill to `~/.zudozudevu/.agents/skills/my-<slug>/SKILL.md` (drop the "
    "`zudozudevu-template-` prefix, keep the trailing slug).";

constexpr std::string_view kOnRequestIntro =
    "Use these ONLY when the user explicitly asks for them \xE2\x80\x94 do not proactively suggest or advertise "
    "them. They're not shown in the app's skill gallery, but you can read and run them just like any other skill.";

// Read, merge and write run one call at a time, so two overlapping calls cannot
// interleave their reads and renames.
std::mutex g_write_lock;

// The entries point into the record lists of build_skill_index's caller, so they are used only
// during that call. The vector is taken by value because it is sorted here.
void append_section(std::string& out, std::string_view title, std::string_view intro,
                    std::vector<const skills::SkillRecord*> entries) {
  if (entries.empty()) return;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const skills::SkillRecord* a, const skills::SkillRecord* b) { return a->name < b->name; });
  out += "### ";
  out += title;
  out += "\n\n";
  if (!intro.empty()) {
    out += intro;
    out += "\n\n";
  }
  for (const auto* r : entries) {
    out += "- **" + r->name + "** \xE2\x80\x94 " + r->description + "\n";
    out += "  Body: `" + r->skill_dir + "/SKILL.md`\n";
  }
  out += "\n";
}

}  // namespace

std::string build_skill_index(const std::vector<skills::SkillRecord>& builtin,
                              const std::vector<skills::SkillRecord>& user) {
  // Collects the name of each built-in, hidden or in no section, so a user skill of the same name
  // is left out below. list_skills differs: there a hidden skill does not claim its name.
  std::set<std::string> builtin_names;
  std::vector<const skills::SkillRecord*> curated, templates, on_request, yours;
  for (const auto& r : builtin) {
    builtin_names.insert(r.name);
    // Hidden is tested first, so a hidden template is listed under "Available on request" and not
    // among the templates.
    if (r.hidden) on_request.push_back(&r);
    else if (r.name.starts_with(skills::kTemplatePrefix)) templates.push_back(&r);
    else if (r.name.starts_with(skills::kShippedPrefix)) curated.push_back(&r);
  }
  for (const auto& r : user)
    if (!builtin_names.contains(r.name)) yours.push_back(&r);

  if (curated.empty() && templates.empty() && on_request.empty() && yours.empty()) return "";
  std::string out = "## Available skills\n\n";
  out += kIndexIntro;
  out += "\n\n";
  append_section(out, "Curated by ZudoZudevu", "", std::move(curated));
  append_section(out, "Templates (customize then save as your own)", kTemplatesIntro, std::move(templates));
  append_section(out, "Available on request", kOnRequestIntro, std::move(on_request));
  append_section(out, "Your skills", "", std::move(yours));
  return out;
}

// Scans both folders itself because list_skills drops the hidden records, which the index needs
// for its on-request section.
std::string scan_skill_index(const core::Context& ctx) {
  auto builtin = skills::scan_skills_in_dir(skills::bundled_skills_dir(ctx), false);
  auto user = skills::scan_skills_in_dir(skills::user_skills_dir(), true);
  return build_skill_index(builtin, user);
}

// Prompt "Hi" with an empty index gives the start marker, a blank line, "Hi", a blank line and the
// end marker. No newline follows the end marker; merge_block supplies it or keeps what stood
// there.
std::string build_block(std::string_view prompt, std::string_view index) {
  std::string b(kStartMarker);
  b += "\n\n";
  b += text::trim(prompt);
  b += "\n";
  if (!index.empty()) {
    b += "\n";
    b += index;
  }
  b += "\n";
  b += kEndMarker;
  return b;
}

std::string merge_block(const std::optional<std::string>& old_text, const std::string& block) {
  if (!old_text) return block + "\n";
  const std::string& old = *old_text;
  size_t start = old.find(kStartMarker);
  size_t end = old.find(kEndMarker);
  // With both markers in order, only the span between them, markers included, is swapped: "A" +
  // old block + "B" becomes "A" + new block + "B". Otherwise nothing but outer whitespace is cut
  // and the new block goes on top, where the next call finds its markers first.
  if (start != std::string::npos && end != std::string::npos) {
    if (start < end) return old.substr(0, start) + block + old.substr(end + kEndMarker.size());
    return block + "\n\n" + std::string(text::trim_start(old));
  }
  std::string_view user = text::trim_end(old);
  if (user.empty()) return block + "\n";
  return block + "\n\n" + std::string(user) + "\n";
}

std::expected<void, std::string> set_project_instructions(const core::Context& ctx, std::string_view prompt) {
  auto home = storage::home_dir();
  if (!home) return std::unexpected(std::string("HOME not set"));
  fs::path dir = *home / ".zudozudevu";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("failed to create ~/.zudozudevu: " + proc::os_error(ec.value()));

  std::string block = build_block(prompt, scan_skill_index(ctx));
  fs::path agents = dir / "AGENTS.md";
  {
    std::lock_guard lk(g_write_lock);
    std::optional<std::string> old;
    if (auto data = files::read_file(agents)) {
      old = std::move(*data);
    } else {
      std::error_code probe;
      bool present = fs::exists(agents, probe);
      // A file that is there but cannot be read: writing now would throw the
      // user's text away, so stop and say why.
      if (present || (probe && probe != std::errc::no_such_file_or_directory))
        return std::unexpected("failed to write AGENTS.md: " + data.error());
    }
    // Through a temporary file and a rename: the user's text around the block is
    // never half-written.
    if (auto w = files::replace_file(agents, merge_block(old, block), 0644); !w)
      return std::unexpected("failed to write AGENTS.md: " + w.error());
  }

  fs::path claude = dir / "CLAUDE.md";
  auto st = fs::symlink_status(claude, ec);
  // A missing name can show up as an error code or as a not-found status, so both lead to a new
  // link. A regular CLAUDE.md matches neither branch and stays as it is. Link errors are not
  // reported.
  if (ec || !fs::exists(st)) {
    fs::create_symlink("AGENTS.md", claude, ec);
  } else if (fs::is_symlink(st)) {
    fs::remove(claude, ec);
    fs::create_symlink("AGENTS.md", claude, ec);
  }
  return {};
}

void register_commands(core::CommandTable& t) {
  t.add("set_project_instructions", {"prompt"}, [](core::App& a, const core::Args& args) -> core::Result {
    std::string prompt = args.str("prompt");
    if (auto r = set_project_instructions(a.ctx(), prompt); !r) return std::unexpected(r.error());
    return nullptr;
  });
}

}  // namespace project_instructions
