/*
 * Loads and saves the bridge's two records, and defines how their fields map to JSON keys. Plain
 * loads first narrow the file's permissions, then fall back to the default record on an error;
 * telegram_config_fault gives the error that such a load drops. Changes to telegram.json should go
 * through update_telegram_config or replace_telegram_config, which share one lock. TelegramState
 * ties its disclaimer mark and its offset to a token by digest, so they do not carry over to
 * another bot.
 */
#include "telegram/files.h"

#include <sys/stat.h>

#include <mutex>

#include "backend/backend.h"
#include "base/ids.h"
#include "base/record.h"
#include "core/storage.h"

namespace telegram {

namespace {

constexpr const char* kConfigFile = "telegram.json";
constexpr const char* kStateFile = "telegram_state.json";
// Both files hold or identify the bot token: owner-only from the first byte.
constexpr mode_t kOwnerOnly = 0600;

// Guards telegram.json among the threads of this process; the state file does not use it. A
// function-local static is built on first use, whatever the order in which other globals start.
std::mutex& config_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

// The strings are the keys in the file, so renaming one loses touch with files already written.
// `id` is the only required key, as revoking and admission go by it.
const record::Spec<TelegramClient>& record_spec(record::Tag<TelegramClient>) {
  static const record::Spec<TelegramClient> spec{"TelegramClient",
                                                 {
                                                     record::required("id", &TelegramClient::id),
                                                     record::optional("username", &TelegramClient::username),
                                                     record::optional("firstName", &TelegramClient::first_name),
                                                     record::optional("pairedAt", &TelegramClient::paired_at),
                                                 }};
  return spec;
}

const record::Spec<TelegramConfig>& record_spec(record::Tag<TelegramConfig>) {
  static const record::Spec<TelegramConfig> spec{
      "TelegramConfig",
      {
          record::optional("botToken", &TelegramConfig::bot_token),
          record::optional("allowedUsername", &TelegramConfig::allowed_username),
          record::optional("allowedClients", &TelegramConfig::allowed_clients),
          record::optional("defaultBackend", &TelegramConfig::default_backend),
      }};
  return spec;
}

// The three updateOffset keys belong together: the number means something only with the digest of
// its token and the time it was saved.
const record::Spec<TelegramState>& record_spec(record::Tag<TelegramState>) {
  static const record::Spec<TelegramState> spec{
      "TelegramState",
      {
          record::optional("disclaimerSentFor", &TelegramState::disclaimer_sent_for),
          record::optional("updateOffset", &TelegramState::update_offset),
          record::optional("updateOffsetFor", &TelegramState::update_offset_for),
          record::optional("updateOffsetSavedAt", &TelegramState::update_offset_saved_at),
      }};
  return spec;
}

std::expected<TelegramConfig, std::string> TelegramConfig::from_json(const ojson& v) {
  return record::read<TelegramConfig>(v);
}
ojson TelegramConfig::to_json() const { return record::write(*this); }

std::expected<TelegramState, std::string> TelegramState::from_json(const ojson& v) {
  return record::read<TelegramState>(v);
}
ojson TelegramState::to_json() const { return record::write(*this); }

void TelegramState::record_token(std::string_view token) { disclaimer_sent_for = ids::sha256_hex(token); }

bool TelegramState::identifies(std::string_view token) const {
  // Without this, an empty token would equal an empty field in the second comparison below and
  // pass for one already recorded.
  if (disclaimer_sent_for.empty()) return false;
  return disclaimer_sent_for == ids::sha256_hex(token) || disclaimer_sent_for == token;
}

// With 43 stored under one bot's digest, that bot's token gives 43 and any other token gives 0,
// which starts without an offset.
int64_t TelegramState::offset_for(std::string_view token) const {
  return update_offset_for == ids::sha256_hex(token) ? update_offset : 0;
}

// Sets all three fields in one call, so a new offset is not left beside another token's digest.
void TelegramState::record_offset(std::string_view token, int64_t offset, int64_t saved_at) {
  update_offset = offset;
  update_offset_saved_at = saved_at;
  update_offset_for = ids::sha256_hex(token);
}

std::string default_backend() { return std::string(backend::default_backend().id()); }

namespace {

// Both files hold or identify the token: one that an older version, a copy or
// an editor left readable by others is made owner-only as soon as it is read.
void keep_owner_only(const char* name) {
  auto path = storage::corvane_path(name);
  struct stat st {};
  // Mode 0644 masked with 077 leaves 044, so it goes on and becomes 0600; 0600 leaves nothing and
  // stops here. A missing file or one that is not regular is left alone.
  if (!path || ::stat(path->c_str(), &st) < 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) return;
  ::chmod(path->c_str(), st.st_mode & 0700);  // a file of another owner stays as it is
}

template <class R>
R load_or_default(const char* name) {
  keep_owner_only(name);
  auto r = storage::load_json<R>(name);
  return r ? *r : R::default_record();
}

}  // namespace

TelegramConfig load_telegram_config() { return load_or_default<TelegramConfig>(kConfigFile); }

TelegramState load_telegram_state() { return load_or_default<TelegramState>(kStateFile); }

// Reads the file anew, so its answer describes the file now, not at the time of an earlier load.
std::optional<std::string> telegram_config_fault() {
  auto r = storage::load_json<TelegramConfig>(kConfigFile);
  if (r) return std::nullopt;
  return r.error();
}

// Takes no lock itself: replace_telegram_config calls it with the lock held, and locking the same
// std::mutex again would deadlock.
std::expected<void, std::string> save_telegram_config_to_disk(const TelegramConfig& c) {
  return storage::save_json_over(kConfigFile, c, kOwnerOnly);
}

std::expected<void, std::string> save_telegram_state(const TelegramState& s) {
  return storage::save_json_over(kStateFile, s, kOwnerOnly);
}

// The lock is held from the read to the save. `change` therefore must not call this function or
// replace_telegram_config, as the mutex is not recursive.
std::expected<void, std::string> update_telegram_config(const std::function<bool(TelegramConfig&)>& change) {
  std::lock_guard lk(config_lock());
  keep_owner_only(kConfigFile);
  auto c = storage::load_json<TelegramConfig>(kConfigFile);
  // No fallback to the default record here: editing and saving that would wipe the stored token
  // and clients.
  if (!c) return std::unexpected(c.error());
  // Declining to save is reported as success, so a caller that needs to know must note it inside
  // `change`.
  if (!change(*c)) return {};
  return storage::save_json(kConfigFile, *c, kOwnerOnly);
}

std::expected<void, std::string> replace_telegram_config(const TelegramConfig& c) {
  std::lock_guard lk(config_lock());
  return save_telegram_config_to_disk(c);
}

}  // namespace telegram
