// The page's Telegram settings commands: get_telegram_config,
// save_telegram_config, telegram_revoke_client, telegram_start_pairing and
// telegram_test_token. None emits an event; the polling loop sees their changes
// at its next pass.
#pragma once
#include <optional>
#include <string>

#include "base/json.h"
#include "core/app.h"
#include "core/dispatcher.h"

namespace telegram {

// The bot's user name from getMe, or nothing on any failure (unlogged).
std::optional<std::string> fetch_bot_username(const core::Context& ctx, const std::string& token);

// {code, botUsername, deepLink, expiresInSecs}; "Add a bot token first." without a token.
std::expected<ojson, std::string> start_pairing(core::App& app);
// {ok, username, botId, error} for Telegram's own answer: `ok` false only when
// Telegram rejected the token. Errors: "Could not reach Telegram: {reason}" when
// it cannot be reached or what answers is not Telegram (no token in the text),
// and "build client: {}" when no HTTP client can be built.
std::expected<ojson, std::string> test_token(const core::Context& ctx, const std::string& token);

void register_commands(core::CommandTable& t);

}  // namespace telegram
