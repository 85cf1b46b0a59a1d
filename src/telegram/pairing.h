// Who may talk to the bot: the one-time pairing code, the one-shot admission
// rule and the list of allowed senders. A sender is known by its numeric user id
// only; names are labels.
#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/tasks.h"
#include "core/app.h"
#include "telegram/files.h"

namespace telegram {

// The one pending pairing code. Every operation takes the current instant of a
// steady clock (the context clock's) and holds the lock for its few steps only.
class PendingPairing {
 public:
  using Clock = std::chrono::steady_clock;

  // Replaces any code, expired or not; its lifetime starts at `now`.
  void set(std::string code, Clock::time_point now);
  // A code is held and less than `lifetime` has passed since it was set.
  bool is_pending(Clock::time_point now, std::chrono::seconds lifetime) const;

  struct Taken {
    std::string code;
    Clock::time_point set_at;
  };
  // When the candidate equals the held, unexpired code byte for byte, removes and
  // returns it (so it pairs once); otherwise leaves everything as it was.
  std::optional<Taken> take(std::string_view candidate, Clock::time_point now, std::chrono::seconds lifetime);
  // Puts a taken code back (a pairing that could not be saved), unless a new code
  // was set meanwhile.
  void restore(Taken taken);

 private:
  mutable std::mutex m_;
  std::optional<Taken> held_;
};

// What the bridge keeps for the life of the application: the pending code, and
// the polling loop, declared last so that it is stopped before the code goes.
struct BridgeState {
  PendingPairing pairing;
  tasks::Loop loop;
  void stop() { loop.stop(); }
};

// The application's pending code, and the operations on it with the context's
// clock and code lifetime.
PendingPairing& pending_pairing(core::App& app);
void set_pending_pairing_code(core::App& app, std::string code);
bool is_pairing_pending(core::App& app);
std::optional<PendingPairing::Taken> take_pending_pairing_code(core::App& app, std::string_view candidate);

// The code of a pairing attempt ("/start" and a code, white space around either
// part allowed, none needed between them), or nothing.
std::optional<std::string> pairing_candidate(std::string_view text);

// The one-shot rule test: the rule (trimmed, leading "@"s dropped) is either a
// signed 64-bit number compared with the id, or a user name compared with the
// sender's (its leading "@"s dropped) ignoring the case of ASCII letters.
bool sender_allowed(std::string_view rule, int64_t user_id, std::string_view username);

// Adds the sender (pairedAt `now`) or refreshes its labels; true when the list
// changed.
bool upsert_client(TelegramConfig& config, int64_t user_id, const std::string& username, const std::string& first_name,
                   std::chrono::system_clock::time_point now);

// How a sender that is not pairing gets in: by its id on the list, or through
// the rule (also evaluated for a sender on the list).
struct Admission {
  bool on_list = false;
  bool by_rule = false;
  bool authorised() const { return on_list || by_rule; }
  // The rule admitted a newcomer: it has now admitted its one sender.
  bool consumes_rule() const { return by_rule && !on_list; }
};
Admission admission(const TelegramConfig& config, int64_t user_id, std::string_view username);

// The current time for pairedAt: RFC 3339 in UTC, "+00:00", fraction only as
// far as needed.
std::string paired_at_text(std::chrono::system_clock::time_point t);

}  // namespace telegram
