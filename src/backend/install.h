// Installing and removing the agent programs for the current user: Claude Code
// through the vendor's install script, the Codex CLI from its release archive.
// Both install one pinned version and check what they download against pinned
// digests before anything of it runs. Progress goes out as `install-event`s.
#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/dispatcher.h"
#include "platform/os.h"

namespace install {

inline constexpr const char* CLAUDE_CODE_VERSION = "2.1.211";
inline constexpr const char* CODEX_VERSION = "0.146.0";

// Claude Code's release key for a machine: "darwin-arm64", "linux-x64", "linux-arm64".
std::string claude_platform_key(platform::Os os, platform::Cpu cpu);
// Codex release archive for a machine: "codex-package-aarch64-apple-darwin.tar.gz",
// "codex-package-x86_64-unknown-linux-musl.tar.gz", ...
std::string codex_asset_name(platform::Os os, platform::Cpu cpu);

// The installers' section of the application context: where the pinned
// releases come from, what they must hash to, and how long installing may take.
struct Section {
  std::string claude_install_script_url;     // the vendor's install script
  std::string claude_install_script_sha256;  // its digest for the pinned version; anything else is refused
  std::string claude_release_base;           // + "/claude-code-releases/{version}/manifest.json"
  std::string claude_platform;               // release platform key of this machine ("darwin-arm64", ...)
  std::string codex_release_base;            // + "/openai/codex/releases/download/rust-v{version}/{asset}"
  std::string codex_asset;                   // release archive name for this machine
  std::string codex_archive_sha256;          // digest of that archive
  std::chrono::milliseconds install_download_limit = std::chrono::minutes(20);  // one download, whole
  std::chrono::milliseconds install_script_limit = std::chrono::minutes(30);    // an install script or removal command
};

// Production download hosts, the release names of this machine (on the system
// `ctx.os` names) and their pinned digests, filled into the context's Section
// at start.
void fill_production_context(core::Context& ctx);

// `install-event` payload: {backend, kind, line}; kind is "out", "err", "stdout"
// (the Codex download notice) or "done".
void emit_install(core::App& app, const std::string& backend, const std::string& kind, const std::string& line);

// SHA-256 in 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Makes `link` a symbolic link to `target` in one step, through `temp`.
std::expected<void, std::string> replace_symlink(const std::filesystem::path& target, const std::filesystem::path& link,
                                                 const std::filesystem::path& temp);

// Fetches a script, checks its digest against `sha256`, and runs it with
// `program -s [-- extra...]` reading it from standard input, streaming its output.
std::expected<void, std::string> run_official_install_script(core::App& app, const std::string& name,
                                                             const std::string& url, const std::string& sha256,
                                                             const std::string& program,
                                                             const std::vector<std::string>& extra);
// Compares the program file the script downloaded with the release manifest.
std::expected<void, std::string> verify_claude_binary(const core::Context& ctx, const std::string& version);

std::expected<void, std::string> install_claude(core::App& app);
std::expected<void, std::string> install_codex(core::App& app);
std::expected<void, std::string> uninstall(core::App& app, const std::string& name);

// install_backend, uninstall_backend
void register_commands(core::CommandTable& t);

}  // namespace install
