#include "app/cli_path.h"

#include <cstdlib>

#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "platform/layout.h"

namespace cli_path {

namespace {

// A folder name inside `export PATH="…"`: these four keep their meaning between
// double quotes and would change what the line does.
std::string escape_for_double_quotes(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '$' || c == '`' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Follows a chain of symbolic links to the file it finally names (which may not
// exist yet). Gives up after as many hops as the system would.
fs::path final_target(fs::path p) {
  std::error_code ec;
  for (int hops = 0; hops < 40 && fs::is_symlink(p, ec); ++hops) {
    fs::path t = fs::read_symlink(p, ec);
    if (ec) break;
    p = t.is_absolute() ? t : p.parent_path() / t;
  }
  return p;
}

std::string path_text(const fs::path& p) { return text::utf8_lossy(p.native()); }

}  // namespace

std::string profile_block(const std::vector<std::string>& folders) {
  std::string joined;
  for (size_t i = 0; i < folders.size(); ++i) {
    if (i) joined += ':';
    joined += escape_for_double_quotes(folders[i]);
  }
  return std::string(kOpenMarker) + "\nexport PATH=\"" + joined + ":$PATH\"\n" + std::string(kCloseMarker);
}

std::string with_block(const std::string& old, const std::string& block) {
  // The closing marker is looked for after the opening one: a stray closing
  // marker earlier in the file would otherwise hide our own block, and every
  // start would append one more.
  size_t open = old.find(kOpenMarker);
  size_t close = open == std::string::npos ? std::string::npos : old.find(kCloseMarker, open + kOpenMarker.size());
  if (open != std::string::npos && close != std::string::npos)
    return old.substr(0, open) + block + old.substr(close + kCloseMarker.size());
  if (text::is_blank(old)) return block + "\n";
  return std::string(text::trim_end(old)) + "\n\n" + block + "\n";
}

void upsert_profile_block(const fs::path& profile, bool create, const std::string& block) {
  std::error_code ec;
  std::string old;
  if (!fs::exists(profile, ec)) {
    if (ec && ec != std::errc::no_such_file_or_directory) return;
    if (!create) return;
  } else {
    auto text = files::read_file(profile);
    if (!text || !text::is_valid_utf8(*text)) return;
    old = std::move(*text);
  }
  std::string updated = with_block(old, block);
  if (updated == old) return;
  (void)files::replace_file(final_target(profile), updated);
}

void ensure_cli_path(const core::Context& ctx, const fs::path& app_data_dir,
                     const std::optional<fs::path>& resource_dir) {
  std::error_code ec;
  fs::path npm_global = app_data_dir / "npm-global";
  fs::create_directories(npm_global, ec);
  proc::set_env("NPM_CONFIG_PREFIX", npm_global.string());

  std::vector<std::string> folders;
  if (resource_dir && !resource_dir->empty() && resource_dir->has_relative_path()) {
    fs::path bin = app_data_dir / "bin";
    fs::create_directories(bin, ec);
    std::optional<fs::path> cli;
    for (auto& candidate : platform::bundled_cli_candidates(ctx.os, *resource_dir, ctx.exe_dir)) {
      if (fs::exists(candidate, ec)) {
        cli = candidate;
        break;
      }
    }
    if (cli) {
      for (const char* name : {"corvane", "cv"}) {
        fs::remove(bin / name, ec);
        fs::create_symlink(*cli, bin / name, ec);
      }
      // A codex link left here by an older release would shadow the real one.
      fs::remove(bin / "codex", ec);
    }
    folders.push_back(path_text(bin));
  }
  folders.push_back(path_text(npm_global / "bin"));

  std::string joined;
  for (auto& f : folders) joined += (joined.empty() ? "" : ":") + f;
  const char* old_path = std::getenv("PATH");
  std::string new_path = (old_path && *old_path) ? joined + ":" + old_path : joined;
  proc::set_env("PATH", new_path);

  const char* home = std::getenv("HOME");
  if (!home) return;
  std::string block = profile_block(folders);
  fs::path h(home);
  upsert_profile_block(h / ".zprofile", true, block);
  upsert_profile_block(h / ".bash_profile", false, block);
  upsert_profile_block(h / ".profile", false, block);
}

}  // namespace cli_path
