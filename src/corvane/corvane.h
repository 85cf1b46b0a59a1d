// The Corvane CLI: where it is found and how it is run, and the page's commands
// that one CLI run can answer.
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/dispatcher.h"

namespace corvane {

// The program to start for the CLI: the file "corvane" beside the executable when
// it exists, else the bare name "corvane" to be found through PATH. Worked out at
// every call so that a removal or an installation is noticed at once.
std::string corvane_bin(const core::Context& ctx);

// Base address of the maker's agent service: CORVANE_BASE_URL when set and not
// empty (taken as it stands), else the context's built-in address.
std::string corvane_base_url(const core::Context& ctx);

// The four artifacts shipped with the application, compared exactly.
bool is_builtin_artifact_slug(std::string_view slug);

// Runs the CLI once with exactly `args` and no time limit: stdout untrimmed on
// exit 0, else trimmed stderr; "failed to run corvane: {}" when it cannot start.
std::expected<std::string, std::string> run_corvane(const core::Context& ctx, const std::vector<std::string>& args);
// The same for a built-in artifact only; any other slug is refused unrun.
std::expected<std::string, std::string> run_corvane_artifact(const core::Context& ctx, const std::string& slug,
                                                             const std::vector<std::string>& args);

// `--version` and `which corvane`: {"version", "path"}. Warms the daemon up in the
// background on success.
std::expected<ojson, std::string> check_corvane_cli(const core::Context& ctx);
// Whether `--json user retrieve` succeeds (signed in).
std::expected<bool, std::string> check_corvane_auth(const core::Context& ctx);
// The signed-in user as the CLI prints it.
std::expected<ojson, std::string> corvane_user(const core::Context& ctx);
// Registers the CLI as Claude Code's tool server "corvane".
std::expected<std::string, std::string> register_corvane_mcp();
// Whether Claude Code's server list mentions "corvane".
std::expected<bool, std::string> check_mcp_registered();
// Whether ~/.claude/skills holds an entry whose name starts with "corvane".
std::expected<bool, std::string> check_corvane_skills();

// Starts a detached task that brings the daemon up (see corvane_serve) once the
// context's warm-up delay has passed on its clock.
void prewarm_corvane_cli(const core::Context& ctx);

// Whether a CLI argument list signs in or out, so cached account data must go.
bool changes_account(const std::vector<std::string>& args);

void register_commands(core::CommandTable& t);

}  // namespace corvane
