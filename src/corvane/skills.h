// Skills: folders holding a SKILL.md (a small key/value header, then the
// instructions an agent follows). Two folders hold them: the read-only one that
// ships with the application and the user's own under ~/.zudozudevu/.agents/skills.
#pragma once
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace core {
struct Context;
class CommandTable;
}  // namespace core

namespace skills {

namespace fs = std::filesystem;

// Prefix of every skill that ships with the application; the set-up step copies
// the shipped folders with this prefix into the user skills folder.
inline constexpr std::string_view kShippedPrefix = "zudozudevu-";
inline constexpr std::string_view kTemplatePrefix = "zudozudevu-template-";

struct SkillFile {
  std::string filename;
  std::string contents;
  ojson to_json() const;
};

struct SkillRecord {
  std::string name;
  std::string description;
  std::string label;
  std::string summary;
  std::string body;
  std::string skill_dir;
  std::string source;  // "core", "template" or "user"
  bool hidden = false;
  std::vector<SkillFile> siblings;
  ojson to_json() const;
};

using FrontMatter = std::map<std::string, std::string>;

struct Split {
  std::optional<FrontMatter> header;  // none: the text has no front matter
  std::string body;                   // untrimmed
};

// Splits a SKILL.md into its "---" header and the rest. Not YAML: lines of
// "key: value", split at the first colon, surrounding quotes dropped.
Split split_frontmatter(std::string_view text);

struct SortKey {
  int tier = 2;
  uint32_t rank = 0;
  std::string name;
  auto operator<=>(const SortKey&) const = default;
};
// The catalogue order: the curated built-ins first in a fixed order, then the
// other shipped skills, then everything else, each by name.
SortKey skill_sort_key(std::string_view name);

// `skills` under the resource folder; none when there is no resource folder.
std::optional<fs::path> bundled_skills_dir(const core::Context& ctx);
// $HOME/.zudozudevu/.agents/skills; none without a usable HOME. Not created here.
std::optional<fs::path> user_skills_dir();

// The skills of one folder in listing order (unsorted). Unreadable folders and
// files simply contribute nothing.
std::vector<SkillRecord> scan_skills_in_dir(const std::optional<fs::path>& dir, bool is_user);
// The other Markdown files of a skill folder, sorted by name.
std::vector<SkillFile> read_sibling_md_files(const fs::path& skill_dir);

// Built-in then user skills, hidden ones dropped, first of a name wins, sorted by
// skill_sort_key.
std::vector<SkillRecord> list_skills(const core::Context& ctx);

// Copies a folder tree (files keep their permission bits; links are copied as the
// files they point to). Stops at the first error, keeping what was copied.
std::expected<void, std::string> copy_dir_recursive(const fs::path& src, const fs::path& dst);

void register_commands(core::CommandTable& t);

}  // namespace skills
