// One accepted Telegram message: a slash command, or an unattended agent turn in
// the application folder that resumes the chat's session and answers in pieces
// of at most 4000 characters, with the typing indicator shown meanwhile.
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/backend.h"
#include "core/app.h"
#include "telegram/slash_commands.h"

namespace telegram {

// What the polling loop hands to a message task.
struct MessageJob {
  std::shared_ptr<SessionMap> sessions;
  std::string token;  // the bot token of the loop's pass
  int64_t chat_id = 0;
  std::string text;             // exactly as received
  std::string default_backend;  // defaultBackend of that configuration
};

// Answers one message; the only error is a message client that cannot be built
// (nothing is then sent). A command runs no agent and emits no event; a turn
// emits telegram-event "received" when it starts and "replied" after its last
// piece was sent.
std::expected<void, std::string> handle_telegram_message(core::App& app, const MessageJob& job);

// The back-end for a chat without state: the default when it is signed in, else
// the first signed-in one, else the first of the fixed list.
std::string pick_backend(const std::vector<backend::BackendStatus>& statuses, const std::string& default_backend);

// Pieces of at most 4000 characters (Unicode scalar values): a short reply
// whole; a longer one by whole lines joined with "\n", a line longer than a
// piece cut at 4000 characters.
std::vector<std::string> chunk_for_telegram(std::string_view reply);

}  // namespace telegram
