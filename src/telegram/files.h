// The bridge's two records in ~/.zudozudevu: telegram.json (the bot token, the
// one-shot admission rule, the allowed senders, the default back-end) and
// telegram_state.json (which token has had the disclaimer, the next update to
// ask for). Both hold or identify the token, so both are written owner-only.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/record.h"

namespace telegram {

// The back-end of a configuration that names none: the first of the fixed list
// (Claude Code).
std::string default_backend();

struct TelegramClient {
  int64_t id = 0;
  std::string username;
  std::string first_name;
  std::string paired_at;  // RFC 3339, UTC; set once

  bool operator==(const TelegramClient&) const = default;
};

struct TelegramConfig {
  std::string bot_token;
  std::string allowed_username;  // the one-shot admission rule
  std::vector<TelegramClient> allowed_clients;
  std::string default_backend = telegram::default_backend();

  static TelegramConfig default_record() { return {}; }
  // Unknown keys are ignored; a key of the wrong type, a client without an
  // integer `id` or a repeated key rejects the whole record.
  static std::expected<TelegramConfig, std::string> from_json(const ojson& v);
  ojson to_json() const;
  bool operator==(const TelegramConfig&) const = default;
};

struct TelegramState {
  std::string disclaimer_sent_for;  // a token's SHA-256 (hex), or the token itself in old files
  // The next getUpdates asks from this update on, for the token with this digest
  // (update ids are the bot's own: another bot's offset would confirm away its
  // updates unseen).
  int64_t update_offset = 0;
  std::string update_offset_for;
  // When the offset was saved (Unix seconds); 0 in files of earlier versions.
  int64_t update_offset_saved_at = 0;

  static TelegramState default_record() { return {}; }
  static std::expected<TelegramState, std::string> from_json(const ojson& v);
  ojson to_json() const;

  // Records that the disclaimer went out for this token (by its digest only).
  void record_token(std::string_view token);
  bool identifies(std::string_view token) const;
  // The stored offset when it belongs to this token, else 0.
  int64_t offset_for(std::string_view token) const;
  void record_offset(std::string_view token, int64_t offset, int64_t saved_at);
};

const record::Spec<TelegramClient>& record_spec(record::Tag<TelegramClient>);
const record::Spec<TelegramConfig>& record_spec(record::Tag<TelegramConfig>);
const record::Spec<TelegramState>& record_spec(record::Tag<TelegramState>);

// Reads never fail: a missing, blank, unreadable or malformed file gives the
// default record. A file readable by others is made owner-only.
TelegramConfig load_telegram_config();
TelegramState load_telegram_state();
// The read error of a telegram.json that cannot be read, else nothing.
std::optional<std::string> telegram_config_fault();
// Writes the whole record (mode 0600); the storage error text on failure. A
// file that cannot be read is never replaced: its read error is the save's.
std::expected<void, std::string> save_telegram_config_to_disk(const TelegramConfig& c);
std::expected<void, std::string> save_telegram_state(const TelegramState& s);

// Loads telegram.json, lets `change` edit it and saves it when `change` returns
// true, all under one process-wide lock, so that no writer saves over a change
// another made in between. The read error when the file cannot be read (then
// `change` is not called and nothing is saved), else the outcome of the save
// (nothing when not saved); `change` must not wait on anything but memory.
std::expected<void, std::string> update_telegram_config(const std::function<bool(TelegramConfig&)>& change);
// Saves a whole record under the same lock.
std::expected<void, std::string> replace_telegram_config(const TelegramConfig& c);

}  // namespace telegram
