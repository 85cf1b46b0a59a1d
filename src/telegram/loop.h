// The bridge's long-running task: long-polls the Bot API while a bot is in
// service, pairs senders, drops strangers, records allowed senders, sends the
// disclaimer once per bot token and hands every accepted text to a message task.
// It holds the keep-awake reason "telegram" while it has work.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "core/app.h"
#include "telegram/bot_api.h"
#include "telegram/messages.h"
#include "telegram/pairing.h"

namespace telegram {

extern const std::string_view TELEGRAM_DISCLAIMER;
// The confirmation of a pairing: the connected line, a blank line, the disclaimer.
std::string pairing_confirmation();

// What the loop does outside itself; an empty member does the default.
struct LoopHooks {
  // Holds (true) or releases the reason "telegram". Default: power::keep_awake_set.
  std::function<void(bool on)> keep_awake;
  // Hands an accepted text on, not waiting for it. Default: a task running
  // handle_telegram_message.
  std::function<void(MessageJob)> dispatch;
};

// How long a saved update offset is used. Telegram keeps an unconfirmed update
// for a day at most, so an older offset has nothing left to confirm; and after a
// week without updates it may number the next one below the offset, which a
// poll from that offset would confirm away unseen.
inline constexpr std::chrono::seconds kOffsetLifetime = std::chrono::hours(24);

// The loop's state and one pass of it.
class Poller {
 public:
  // Builds the loop client; the error is the HTTP client's text.
  static std::expected<std::unique_ptr<Poller>, std::string> build(core::App& app, LoopHooks hooks = {});

  // One pass: reads the configuration, sets the keep-awake reason, polls when
  // active and processes what arrived. Returns the pause before the next pass.
  std::chrono::milliseconds pass(const std::function<bool()>& cancelled = {});
  // Processes the updates of one successful poll made with `token`, in order.
  // Every update moves the offset past it before any is handed on; one whose id
  // is below the offset it met (handled before) is not processed again, and one
  // that fails does not stop those behind it.
  void process(const std::string& token, const json& updates);

  int64_t offset() const { return offset_; }
  const std::shared_ptr<SessionMap>& sessions() const { return sessions_; }

 private:
  Poller(core::App& app, BotClient client, LoopHooks hooks);
  void process_update(const std::string& token, const json& update);
  void pair(const std::string& token, int64_t user_id, int64_t chat_id, const std::string& username,
            const std::string& first_name, PendingPairing::Taken taken);
  void advance_offset(const std::string& token, const json& updates);
  // The offset for this token: its saved one (when younger than kOffsetLifetime)
  // the first time, and 0 once it is that old.
  void refresh_offset(const std::string& token);
  int64_t now_secs() const;

  core::App& app_;
  BotClient client_;
  LoopHooks hooks_;
  PendingPairing& pairing_;
  std::shared_ptr<SessionMap> sessions_;
  int64_t offset_ = 0;
  int64_t offset_saved_at_ = 0;  // Unix seconds
  std::string offset_token_;     // the token the offset belongs to
  // The token whose disclaimer went out in this run, kept here as well as in
  // telegram_state.json: a file that cannot be saved must not have it sent
  // again with every message.
  std::string disclaimed_token_;
  std::string config_fault_;  // the read error of telegram.json last logged
};

// Starts the loop once for this application, as a loop the App holds: a pass,
// then the pause it asks for, until the App goes (a stop also abandons a poll in
// flight). Nothing starts, and one line is logged, when the loop client cannot
// be built.
void telegram_loop(core::App& app, LoopHooks hooks = {});

}  // namespace telegram
