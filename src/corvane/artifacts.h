// Artifacts: self-contained HTML pages that the page shows in a sandboxed frame,
// each with a WebP cover for the catalogue. Four are built into the executable;
// the user's own live as files in ~/.zudozudevu/artifacts.
#pragma once
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace core {
class CommandTable;
}

namespace artifacts {

namespace fs = std::filesystem;

// The built-in artifacts, in catalogue order.
inline constexpr std::array<std::string_view, 4> kBuiltinSlugs = {"zelo-agents-card", "wallet-overview", "tokens",
                                                                  "watchlist"};

// Every tool the built-in artifacts call. All of them only read; a built-in
// artifact has no business calling anything else (a wallet change, a transfer,
// a signature), so the tool bridge for artifacts refuses tools outside this list.
inline constexpr std::array<std::string_view, 8> kBuiltinReadTools = {
    "card_retrieve", "card_wallet_list",   "card_onboarding_check",  // zelo-agents-card
    "wallet_list",   "token_balance_list",                           // wallet-overview
    "token_list",    "token_search",       "token_retrieve",         // tokens, watchlist
};
bool is_builtin_slug(std::string_view slug);
bool is_builtin_read_tool(std::string_view tool);

struct Artifact {
  std::string name;
  std::string title;
  std::string description;
  std::string source;  // "corvane" (built in) or "user"
  ojson to_json() const;
};

struct Header {
  std::optional<std::string> name, title, description;
};

// The built-in document or cover of a slug (exact match), or none.
std::optional<std::string_view> builtin_html(std::string_view slug);
std::optional<std::string_view> builtin_cover(std::string_view slug);

// 1 to 64 of [A-Za-z0-9_-].
std::expected<void, std::string> validate_slug(std::string_view slug);
// The key/value lines of the leading HTML comment.
Header parse_frontmatter(std::string_view html);

// $HOME/.zudozudevu/artifacts, or none without a usable HOME.
std::optional<fs::path> user_artifacts_dir();
// The canonical path when it lies inside the canonical folder (whole path
// components), else an error. Callers read the returned path.
std::expected<fs::path, std::string> resolve_under_user_dir(const fs::path& path, const fs::path& dir);

std::vector<Artifact> list_artifacts();
std::expected<std::string, std::string> read_artifact(std::string_view name);
// "data:image/webp;base64,..."
std::expected<std::string, std::string> read_artifact_cover(std::string_view slug);

void register_commands(core::CommandTable& t);

// The bytes of the built-in pages and covers, linked into the program from
// resources/artifacts by a source file that the build generates.
namespace embedded {
struct Blob {
  std::string_view html;
  std::string_view cover;
};
std::optional<Blob> find(std::string_view slug);
}  // namespace embedded

}  // namespace artifacts
