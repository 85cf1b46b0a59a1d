// Checks of the agent programs and signing out of them. Each operation runs the
// program once to completion (empty standard input, both outputs captured) and
// blocks the calling task until it ends; nothing is retried and no state is kept.
#pragma once
#include <expected>
#include <string>

#include "core/dispatcher.h"

namespace lifecycle {

// The version text of `claude --version` / `codex --version` (standard output,
// trimmed), or "<program> not found on PATH: {error}" when it cannot be started,
// or its whole standard error when it fails.
std::expected<std::string, std::string> check_claude();
std::expected<std::string, std::string> check_codex();
// Signed in: `claude auth status` prints an object whose `loggedIn` is true;
// `codex login status` exits with 0. Never fail.
bool check_claude_auth();
bool check_codex_auth();
// Signs out of "claude" or "codex". Output that says the user was not signed in
// counts as success.
std::expected<void, std::string> logout_backend(const std::string& name);

// check_claude, check_codex, check_claude_auth, check_codex_auth, logout_backend
void register_commands(core::CommandTable& t);

}  // namespace lifecycle
