#include "telegram/files.h"

#include <limits>
#include <mutex>

#include "base/ids.h"
#include "base/record.h"
#include "core/dispatcher.h"
#include "core/storage.h"

namespace telegram {

namespace {

constexpr const char* kConfigFile = "telegram.json";
constexpr const char* kStateFile = "telegram_state.json";
// Both files hold or identify the bot token: owner-only from the first byte.
constexpr mode_t kOwnerOnly = 0600;

std::string missing(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::expected<std::string, std::string> string_of(const ojson& v) {
  if (!v.is_string()) return std::unexpected(record::invalid_type(json(v), "a string"));
  return v.get<std::string>();
}

// A JSON integer that fits a signed 64-bit value; fractions (even 5.0), strings
// and larger numbers are refused.
std::expected<int64_t, std::string> i64_of(const ojson& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return std::unexpected("invalid value: integer `" + v.dump() + "`, expected i64");
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::unexpected(record::invalid_type(json(v), "i64"));
}

std::expected<TelegramClient, std::string> client_from_json(const ojson& v) {
  if (!v.is_object()) return std::unexpected(record::invalid_type(json(v), "struct TelegramClient"));
  TelegramClient c;
  bool has_id = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    if (k == "id") {
      auto id = i64_of(it.value());
      if (!id) return std::unexpected(id.error());
      c.id = *id;
      has_id = true;
    } else if (k == "username" || k == "firstName" || k == "pairedAt") {
      auto s = string_of(it.value());
      if (!s) return std::unexpected(s.error());
      (k == "username" ? c.username : k == "firstName" ? c.first_name : c.paired_at) = std::move(*s);
    }
  }
  if (!has_id) return std::unexpected(missing("id"));
  return c;
}

std::mutex& config_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

std::expected<TelegramConfig, std::string> TelegramConfig::from_json(const ojson& v) {
  if (!v.is_object()) return std::unexpected(record::invalid_type(json(v), "struct TelegramConfig"));
  TelegramConfig c;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    const ojson& val = it.value();
    if (k == "botToken" || k == "allowedUsername" || k == "defaultBackend") {
      auto s = string_of(val);
      if (!s) return std::unexpected(s.error());
      (k == "botToken" ? c.bot_token : k == "allowedUsername" ? c.allowed_username : c.default_backend) = std::move(*s);
    } else if (k == "allowedClients") {
      if (!val.is_array()) return std::unexpected(record::invalid_type(json(val), "a sequence"));
      for (const auto& e : val) {
        auto client = client_from_json(e);
        if (!client) return std::unexpected(client.error());
        c.allowed_clients.push_back(std::move(*client));
      }
    }
  }
  return c;
}

ojson TelegramConfig::to_json() const {
  ojson o = ojson::object();
  o["botToken"] = bot_token;
  o["allowedUsername"] = allowed_username;
  ojson clients = ojson::array();
  for (const auto& c : allowed_clients) {
    ojson e = ojson::object();
    e["id"] = c.id;
    e["username"] = c.username;
    e["firstName"] = c.first_name;
    e["pairedAt"] = c.paired_at;
    clients.push_back(std::move(e));
  }
  o["allowedClients"] = std::move(clients);
  o["defaultBackend"] = default_backend;
  return o;
}

std::expected<TelegramState, std::string> TelegramState::from_json(const ojson& v) {
  if (!v.is_object()) return std::unexpected(record::invalid_type(json(v), "struct TelegramState"));
  TelegramState s;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == "disclaimerSentFor") {
      auto t = string_of(it.value());
      if (!t) return std::unexpected(t.error());
      s.disclaimer_sent_for = std::move(*t);
    } else if (it.key() == "updateOffset") {
      auto n = i64_of(it.value());
      if (!n) return std::unexpected(n.error());
      s.update_offset = *n;
    } else if (it.key() == "updateOffsetSavedAt") {
      auto n = i64_of(it.value());
      if (!n) return std::unexpected(n.error());
      s.update_offset_saved_at = *n;
    } else if (it.key() == "updateOffsetFor") {
      auto t = string_of(it.value());
      if (!t) return std::unexpected(t.error());
      s.update_offset_for = std::move(*t);
    }
  }
  return s;
}

ojson TelegramState::to_json() const {
  ojson o = ojson::object();
  o["disclaimerSentFor"] = disclaimer_sent_for;
  o["updateOffset"] = update_offset;
  o["updateOffsetFor"] = update_offset_for;
  o["updateOffsetSavedAt"] = update_offset_saved_at;
  return o;
}

void TelegramState::record_token(std::string_view token) { disclaimer_sent_for = ids::sha256_hex(token); }

bool TelegramState::identifies(std::string_view token) const {
  if (disclaimer_sent_for.empty()) return false;
  return disclaimer_sent_for == ids::sha256_hex(token) || disclaimer_sent_for == token;
}

int64_t TelegramState::offset_for(std::string_view token) const {
  return update_offset_for == ids::sha256_hex(token) ? update_offset : 0;
}

void TelegramState::record_offset(std::string_view token, int64_t offset, int64_t saved_at) {
  update_offset = offset;
  update_offset_saved_at = saved_at;
  update_offset_for = ids::sha256_hex(token);
}

std::string default_backend() { return "claude"; }

TelegramConfig load_telegram_config() {
  auto r = storage::load_json<TelegramConfig>(kConfigFile);
  return r ? *r : TelegramConfig::default_record();
}

TelegramState load_telegram_state() {
  auto r = storage::load_json<TelegramState>(kStateFile);
  return r ? *r : TelegramState::default_record();
}

std::expected<void, std::string> save_telegram_config_to_disk(const TelegramConfig& c) {
  return storage::save_json(kConfigFile, c, kOwnerOnly);
}

std::expected<void, std::string> save_telegram_state(const TelegramState& s) {
  return storage::save_json(kStateFile, s, kOwnerOnly);
}

std::expected<void, std::string> update_telegram_config(const std::function<bool(TelegramConfig&)>& change) {
  std::lock_guard lk(config_lock());
  TelegramConfig c = load_telegram_config();
  if (!change(c)) return {};
  return save_telegram_config_to_disk(c);
}

std::expected<void, std::string> replace_telegram_config(const TelegramConfig& c) {
  std::lock_guard lk(config_lock());
  return save_telegram_config_to_disk(c);
}

}  // namespace telegram
