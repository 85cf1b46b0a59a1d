// The managed block of the agents' project instructions: AGENTS.md in the
// agents' working directory holds the page's instruction text and an index of the
// skills, between two marker lines; the user's own text around the block stays.
// CLAUDE.md links to AGENTS.md so both agent programs read the same text.
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/skills.h"

namespace project_instructions {

inline constexpr std::string_view kStartMarker =
    "<!-- zeloagents:start \xE2\x80\x94 do not edit between these markers -->";
inline constexpr std::string_view kEndMarker = "<!-- zeloagents:end -->";

// The "## Available skills" index over the built-in and user records (scan
// order); empty when no section has an entry.
std::string build_skill_index(const std::vector<skills::SkillRecord>& builtin,
                              const std::vector<skills::SkillRecord>& user);
// Reads both skills folders and builds the index.
std::string scan_skill_index(const core::Context& ctx);

// The whole block, start marker through end marker.
std::string build_block(std::string_view prompt, std::string_view index);

// The new AGENTS.md content for the old one (none when there is no file).
std::string merge_block(const std::optional<std::string>& old_text, const std::string& block);

// Rebuilds the block and writes AGENTS.md, then links CLAUDE.md to it.
std::expected<void, std::string> set_project_instructions(const core::Context& ctx, std::string_view prompt);

void register_commands(core::CommandTable& t);

}  // namespace project_instructions
