// Unattended agent turns (automations, the Telegram bridge): build a back-end's
// command, run it to its end with both outputs captured, and read its final reply
// and new session id afterwards. Also the application working directory in which
// every agent runs, and the page's command that creates it.
#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/process.h"
#include "core/dispatcher.h"

namespace agent {

// $HOME/.zudozudevu; the relative ".zudozudevu" when HOME is unset or not UTF-8.
// Creates nothing: callers create it before starting a child.
std::filesystem::path agent_cwd();

// The back-end's unattended command line for the prompt (resuming the session
// when one is given), to run in agent_cwd() with standard input from the null
// device. The child leads its own process group, so that a caller who gives up on
// it can end everything it started, and is killed when this process ends.
// "unknown backend: {id}" for an id that names no back-end; a prompt or session
// id holding a NUL byte is refused (see backend::check_turn_text). Starts nothing.
std::expected<proc::Options, std::string> build_resumable(std::string_view backend_id, const std::string& prompt,
                                                          const std::optional<std::string>& session_id);

// The reply in a run's complete standard output: the text blocks joined by blank
// lines; an agent error stands in for a reply that is still blank. Untrimmed.
std::expected<std::string, std::string> extract_reply(std::string_view backend_id, std::string_view stdout_text);

// The session id that the run used; nothing when absent or for an unknown id.
std::optional<std::string> extract_session_id(std::string_view backend_id, std::string_view stdout_text);

// Runs a built command to its end, capturing standard output and standard error
// whole; a prompt too long for one argument is written to its standard input
// instead. The error is the system's text when it cannot be started. With a time
// limit, a run that outlives it is ended with everything it started and reaped,
// and the output says it timed out.
std::expected<proc::Output, std::string> run_collect(const proc::Options& command,
                                                     std::optional<std::chrono::milliseconds> limit = std::nullopt);

struct UnattendedResult {
  std::string reply;
  std::optional<std::string> session_id;
};

// One whole unattended turn: build, run, read. A blank reply becomes the agent's
// last standard-error lines (backend::stderr_reason) behind a warning sign, or
// "(empty response)"; the exit
// status is not consulted. Errors: "unknown backend: {id}", "failed to run {id}:
// {system error}", and "timed out" when the optional limit passes (the process
// group is then killed and reaped).
std::expected<UnattendedResult, std::string> run_collect(std::string_view backend_id, const std::string& prompt,
                                                         const std::optional<std::string>& session_id,
                                                         std::optional<std::chrono::milliseconds> limit = std::nullopt);

// get_app_cwd
void register_commands(core::CommandTable& t);

}  // namespace agent
