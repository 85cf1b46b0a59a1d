// Requests to Telegram's Bot API. Every address carries the bot token
// ("{base}/bot{token}/{method}"), so no address and no token ever reaches a log
// line or an error text: transport failures are reported by the HTTP client's
// description alone, with the token scrubbed out should it appear anyway.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/json.h"

namespace telegram {

// The largest Bot API answer read: 16 MiB, far above a full batch of 100
// messages. A larger one is refused as soon as it shows, unread.
inline constexpr size_t kMaxAnswerBytes = 16u << 20;

// One HTTP client of the bridge, with its total limit per request (the loop's,
// a message task's, or getMe's) and the Bot API base address.
class BotClient {
 public:
  // The error is the HTTP client's text.
  static std::expected<BotClient, std::string> build(std::string api_base, std::chrono::milliseconds limit);

  // One request; `method` may carry a query. The error is the transport failure's
  // description, never holding the token.
  std::expected<http::Response, std::string> get(std::string_view token, std::string_view method,
                                                 std::function<bool()> cancelled = {}) const;
  std::expected<http::Response, std::string> post_json(std::string_view token, std::string_view method,
                                                       std::string body, std::function<bool()> cancelled = {}) const;

 private:
  BotClient(std::shared_ptr<http::Client> http, std::string base) : http_(std::move(http)), base_(std::move(base)) {}
  std::expected<http::Response, std::string> send(http::Request req, std::string_view token) const;
  std::shared_ptr<http::Client> http_;
  std::string base_;
};

// Removes every occurrence of the token (as given and as it would be escaped in
// an address) from a text meant for a log or a caller.
std::string scrub(std::string text, std::string_view token);

// "getUpdates?timeout=25&offset={offset}&allowed_updates=%5B%22message%22%5D"
std::string get_updates_method(int64_t offset);
// Compact bodies: {"chat_id":…,"text":…} and {"action":"typing","chat_id":…}.
std::string send_message_body(int64_t chat_id, std::string_view text);
std::string chat_action_body(int64_t chat_id);

// A getUpdates or getMe answer: a success only when the body is JSON whose `ok`
// is the value true. The status code is not consulted. The body is read
// leniently, so that one odd message does not cost the whole batch: an escaped
// lone surrogate (\ud83d) and invalid UTF-8 read as U+FFFD, and parts nested
// deeper than the JSON reader's limit are left out.
struct Envelope {
  bool ok = false;
  std::optional<std::string> description;  // a string `description`, when there is one
  json body;                               // the parsed body (null when it did not parse)
  bool parsed = false;
};
Envelope read_envelope(std::string_view body);
// The updates of a successful getUpdates: `result` when it is an array.
const json& updates_of(const Envelope& e);

// Sends one message and waits for the answer, which is not read. A transport
// failure writes "[telegram] sendMessage failed: {}"; a refusal passes unnoticed.
void send_message(const BotClient& client, std::string_view token, int64_t chat_id, std::string_view text);
// One typing indicator; its outcome is ignored.
void send_chat_action(const BotClient& client, std::string_view token, int64_t chat_id,
                      std::function<bool()> cancelled = {});

}  // namespace telegram
