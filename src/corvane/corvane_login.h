// Corvane account sign-in with a one-time code: the agent service e-mails the
// code, the Corvane CLI checks it and keeps the signed-in state.
#pragma once
#include <expected>
#include <string>

#include "core/dispatcher.h"

namespace corvane_login {

// POST {base}/api/tools/login with {"captchaToken","email"}; nothing on a 2xx
// answer, else the service's `message` or `error` text, or "login failed".
std::expected<void, std::string> corvane_login_send(const core::Context& ctx, const std::string& email,
                                                    const std::string& captcha_token);
// Accepts the CLI's consent once when it has none, then `verify --email --code`;
// the CLI's stdout on success. A new account invalidates the tool-call cache.
std::expected<std::string, std::string> corvane_login_verify(core::App& app, const std::string& email,
                                                             const std::string& code);

void register_commands(core::CommandTable& t);

}  // namespace corvane_login
