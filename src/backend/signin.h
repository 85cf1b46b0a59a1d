// Signing in to an agent program by running its own interactive login as a child
// process: every output line goes to the page as a `signin-event`, with what a
// sign-in dialog can use picked out of it (the URL, a device code, a request for
// a code, a success message). At most one login runs per back-end; a new attempt
// or a cancel kills the previous one with its whole process group.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/streamed_child.h"
#include "core/app.h"
#include "core/dispatcher.h"

namespace signin {

class CodeSender;

// Sign-in's section of the application context.
struct Section {
  std::chrono::milliseconds signin_limit = std::chrono::seconds(300);  // one login attempt
  int codex_login_port = 1455;                                         // where `codex login` listens for its callback
};

// One running login.
struct SigninHandle {
  std::optional<uint32_t> pid;                 // once it has started
  std::shared_ptr<streamed_child::Stop> stop;  // ends its whole process group
  std::shared_ptr<CodeSender> code_tx;         // codes for its standard input
};

// The registry of running sign-ins, by back-end name ("claude", "codex"). The
// lock guards one lookup, insertion or removal, never a wait.
struct SigninState {
  std::mutex m;
  std::map<std::string, SigninHandle> handles;
};

// Runs one sign-in attempt to its end; nothing on success, else the error text.
std::expected<void, std::string> signin_backend(core::App& app, const std::string& name);
std::expected<void, std::string> submit_signin_code(core::App& app, const std::string& name, const std::string& code);
// Kills the running login of `name`, if any. Never fails.
void cancel_signin(core::App& app, const std::string& name);

// Classifies one output line of a login program and emits its events: "url",
// "device-code", "needs-code", "success-hint" as they apply, then `stream`
// ("out" or "err").
void emit_signin_lines(core::App& app, const std::string& name, const std::string& line, const std::string& stream);
// Drops every ESC up to and including the next "m" (the rest of the text when
// none follows).
std::string strip_ansi(std::string_view s);

// The first "https://" URL of a line, cut at white space, a quote, ")" or ",".
std::optional<std::string> find_url(std::string_view line);
// The first word shaped like a device code (8 to 12 of A-Z, 0-9 and "-", with a "-").
std::optional<std::string> find_device_code(std::string_view line);

// Tightens the permissions of ~/.codex (0700) and its auth.json (0600).
void secure_codex_home();

// signin_backend, submit_signin_code, cancel_signin
void register_commands(core::CommandTable& t);

}  // namespace signin
