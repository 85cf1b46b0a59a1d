/*
 * Decides who gets through to the bot. The pairing code is held under a mutex, and take() tests
 * and removes it in one locked step, so two attempts at once cannot both use it; restore() hands
 * it back if the pairing then fails. For other senders admission() checks the id against the list
 * and the rule against the id or user name. upsert_client() changes only the configuration object
 * it is given, so saving that is up to the caller.
 */
#include "telegram/pairing.h"

#include <charconv>
#include <ctime>

#include "base/text.h"
#include "base/timeutil.h"

namespace telegram {

void PendingPairing::set(std::string code, Clock::time_point now) {
  std::lock_guard lk(m_);
  held_ = Taken{std::move(code), now};
}

// The bound is strict, as in take(): with a lifetime of 600 seconds a code still counts at 599 and
// no longer at 600.
bool PendingPairing::is_pending(Clock::time_point now, std::chrono::seconds lifetime) const {
  std::lock_guard lk(m_);
  return held_ && now - held_->set_at < lifetime;
}

std::optional<PendingPairing::Taken> PendingPairing::take(std::string_view candidate, Clock::time_point now,
                                                          std::chrono::seconds lifetime) {
  std::lock_guard lk(m_);
  if (!held_ || held_->code != candidate) return std::nullopt;
  // An expired code stays held (and useless) until the next one replaces it.
  if (now - held_->set_at >= lifetime) return std::nullopt;
  auto taken = std::move(*held_);
  // Moving the value out leaves the optional engaged, so this reset is what makes the code
  // single-use.
  held_.reset();
  return taken;
}

// The code returns with its original set_at, so the time it was out still counts towards its
// lifetime.
void PendingPairing::restore(Taken taken) {
  std::lock_guard lk(m_);
  if (!held_) held_ = std::move(taken);
}

PendingPairing& pending_pairing(core::App& app) { return app.state<BridgeState>().pairing; }

// Setting and testing both read the steady clock, so a change of the system time neither extends
// nor shortens a code's life.
void set_pending_pairing_code(core::App& app, std::string code) {
  pending_pairing(app).set(std::move(code), app.ctx().clock.steady());
}

bool is_pairing_pending(core::App& app) {
  return pending_pairing(app).is_pending(app.ctx().clock.steady(), app.ctx().telegram_code_lifetime);
}

std::optional<PendingPairing::Taken> take_pending_pairing_code(core::App& app, std::string_view candidate) {
  return pending_pairing(app).take(candidate, app.ctx().clock.steady(), app.ctx().telegram_code_lifetime);
}

// Both "/startK7" and " /start K7 " give "K7"; "/start" alone gives nothing. The command must be
// in lower case, and the code keeps its case because take() compares bytes.
std::optional<std::string> pairing_candidate(std::string_view text) {
  std::string_view t = text::trim(text);
  if (t.size() <= 5 || !t.starts_with("/start")) return std::nullopt;
  std::string_view code = text::trim(t.substr(6));
  if (code.empty()) return std::nullopt;
  return std::string(code);
}

namespace {

// At least one ASCII digit, after at most one sign, and in range.
std::optional<int64_t> parse_i64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view digits = s;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars takes a leading "-" but never a "+".
  std::string number = negative ? "-" + std::string(digits) : std::string(digits);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  // A number out of range, such as 9223372036854775808, gives nothing, and sender_allowed() then
  // compares the rule as a user name.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return v;
}

std::string_view drop_ats(std::string_view s) {
  while (!s.empty() && s.front() == '@') s.remove_prefix(1);
  return s;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool sender_allowed(std::string_view rule, int64_t user_id, std::string_view username) {
  std::string_view r = drop_ats(text::trim(rule));
  if (r.empty()) return false;
  // A rule that parses as a number is settled here by id and does not fall through to the name:
  // "@42" and "+42" both mean the id 42.
  if (auto n = parse_i64(r)) return *n == user_id;
  std::string_view name = drop_ats(username);
  // This also turns away a sender without a user name, since the rule has at least one character
  // by now.
  if (name.size() != r.size()) return false;
  for (size_t i = 0; i < r.size(); ++i)
    if (ascii_lower(r[i]) != ascii_lower(name[i])) return false;
  return true;
}

bool upsert_client(TelegramConfig& config, int64_t user_id, const std::string& username, const std::string& first_name,
                   std::chrono::system_clock::time_point now) {
  for (auto& c : config.allowed_clients) {
    if (c.id != user_id) continue;
    // Compared before the labels are overwritten. The pairing time is left alone, so a known
    // sender keeps the one from its first entry.
    bool changed = c.username != username || c.first_name != first_name;
    c.username = username;
    c.first_name = first_name;
    return changed;
  }
  config.allowed_clients.push_back(TelegramClient{user_id, username, first_name, paired_at_text(now)});
  return true;
}

Admission admission(const TelegramConfig& config, int64_t user_id, std::string_view username) {
  Admission a;
  // The two flags are filled in independently because consumes_rule() needs both: a listed sender
  // whom the rule also matches does not use it up.
  for (const auto& c : config.allowed_clients)
    if (c.id == user_id) a.on_list = true;
  // A rule of blanks counts as set here, and then admits nobody.
  a.by_rule = !config.allowed_username.empty() && sender_allowed(config.allowed_username, user_id, username);
  return a;
}

std::string paired_at_text(std::chrono::system_clock::time_point t) { return timeutil::rfc3339(t); }

}  // namespace telegram
