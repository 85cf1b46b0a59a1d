#include "telegram/loop.h"

#include <limits>

#include "base/json_util.h"
#include "base/logging.h"
#include "base/record.h"
#include "base/tasks.h"
#include "base/text.h"
#include "core/power.h"

namespace telegram {

const std::string_view TELEGRAM_DISCLAIMER =
    "Corvane does not provide trading bots. The contents of the chat in your Telegram App are between you, your "
    "LLM and Telegram. Corvane does not control or take responsibility for any content generated within your "
    "Telegram App.";

std::string pairing_confirmation() {
  return "\xE2\x9C\x85 Connected \xE2\x80\x94 you're linked to ZudoZudevu.\n\n" + std::string(TELEGRAM_DISCLAIMER);
}

namespace {

constexpr const char* kTag = "telegram";
constexpr const char* kReason = "telegram";
constexpr std::string_view kWarning = "\xE2\x9A\xA0\xEF\xB8\x8F ";  // "⚠️ "

// A signed 64-bit integer, or nothing (missing, fractional, out of range).
std::optional<int64_t> i64_at(const json& v, std::string_view pointer) {
  const json* p = json_util::at_pointer(v, pointer);
  auto n = p ? record::i64(*p) : std::unexpected(std::string());
  return n ? std::optional(*n) : std::nullopt;
}

std::string str_at(const json& v, std::string_view pointer) {
  const json* p = json_util::at_pointer(v, pointer);
  return p && p->is_string() ? p->get<std::string>() : std::string();
}

// A user name as a quoted, escaped literal for the log: "" when empty.
std::string escaped_literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

void default_dispatch(core::App& app, MessageJob job) {
  // The loop never waits for a message; its outcome stays with the message.
  tasks::spawn([&app, job = std::move(job)] { (void)handle_telegram_message(app, job); });
}

}  // namespace

Poller::Poller(core::App& app, BotClient client, LoopHooks hooks)
    : app_(app),
      client_(std::move(client)),
      hooks_(std::move(hooks)),
      pairing_(pending_pairing(app)),
      sessions_(std::make_shared<SessionMap>()) {
  if (!hooks_.keep_awake) hooks_.keep_awake = [&app](bool on) { power::keep_awake_set(app, kReason, on); };
  if (!hooks_.dispatch) hooks_.dispatch = [&app](MessageJob job) { default_dispatch(app, std::move(job)); };
}

std::expected<std::unique_ptr<Poller>, std::string> Poller::build(core::App& app, LoopHooks hooks) {
  auto client = BotClient::build(app.ctx().telegram_api_base, app.ctx().telegram_loop_limit);
  if (!client) return std::unexpected(client.error());
  return std::unique_ptr<Poller>(new Poller(app, std::move(*client), std::move(hooks)));
}

int64_t Poller::now_secs() const {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(app_.ctx().clock.now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

void Poller::refresh_offset(const std::string& token) {
  auto young = [&](int64_t saved_at) { return now_secs() - saved_at < kOffsetLifetime.count(); };
  if (token != offset_token_) {
    // Update ids are each bot's own: another bot's offset would confirm this
    // one's updates away unseen. Where the last run stopped, so no message is
    // handled twice across a restart.
    offset_token_ = token;
    TelegramState state = load_telegram_state();
    offset_ = state.offset_for(token);
    offset_saved_at_ = state.update_offset_saved_at;
  }
  if (offset_ > 0 && !young(offset_saved_at_)) offset_ = 0;
}

std::chrono::milliseconds Poller::pass(const std::function<bool()>& cancelled) {
  const core::Context& ctx = app_.ctx();
  TelegramConfig config = load_telegram_config();
  if (config.bot_token.empty()) {
    // A telegram.json that cannot be read reads as no bot: said once, not every pass.
    auto fault = telegram_config_fault();
    if (fault && *fault != config_fault_) logging::line(kTag, "bot off: telegram.json cannot be read: " + *fault);
    config_fault_ = fault.value_or("");
  }
  // Emptiness by raw length: a token or rule of blanks counts as set.
  bool active = !config.bot_token.empty() && (!config.allowed_clients.empty() ||
                                              pairing_.is_pending(ctx.clock.steady(), ctx.telegram_code_lifetime) ||
                                              !config.allowed_username.empty());
  hooks_.keep_awake(active);
  if (!active) return ctx.telegram_idle_wait;

  const std::string& token = config.bot_token;
  refresh_offset(token);
  auto r = client_.get(token, get_updates_method(offset_), cancelled);
  if (!r) {
    logging::line(kTag, "getUpdates network err: " + r.error());
    return ctx.telegram_network_wait;
  }
  Envelope env = read_envelope(r->body);
  if (!env.ok) {
    logging::line(kTag, "getUpdates rejected: " + scrub(env.description.value_or("unknown"), token));
    return ctx.telegram_rejected_wait;
  }
  process(token, updates_of(env));
  return std::chrono::milliseconds(0);  // the long poll itself paces the loop
}

void Poller::advance_offset(const std::string& token, const json& updates) {
  int64_t before = offset_;
  for (const auto& u : updates) {
    // Every update is confirmed, skipped ones too.
    int64_t id = i64_at(u, "/update_id").value_or(0);
    if (id < std::numeric_limits<int64_t>::max()) offset_ = std::max(offset_, id + 1);
  }
  if (offset_ == before) return;
  offset_token_ = token;
  offset_saved_at_ = now_secs();
  // Saved before any message of the batch is handed on: after a crash a message
  // may be lost, but none runs through an agent twice.
  TelegramState state = load_telegram_state();
  state.record_offset(token, offset_, offset_saved_at_);
  if (auto s = save_telegram_state(state); !s) logging::line(kTag, "failed to persist update offset: " + s.error());
}

void Poller::process(const std::string& token, const json& updates) {
  if (token != offset_token_) refresh_offset(token);
  // Below this every update was handled before (a server may send one again).
  int64_t next = offset_;
  advance_offset(token, updates);
  for (const auto& u : updates) {
    int64_t id = i64_at(u, "/update_id").value_or(0);
    if (id < next) {
      logging::line(kTag, "skipped update " + std::to_string(id) + ": handled before");
      continue;
    }
    if (id < std::numeric_limits<int64_t>::max()) next = id + 1;
    try {
      process_update(token, u);
    } catch (const std::exception& e) {
      logging::line(kTag, "skipped update " + std::to_string(id) + ": " + e.what());
    }
  }
}

void Poller::process_update(const std::string& token, const json& update) {
  const json* message = json_util::member(update, "message");
  if (!message || !message->is_object()) return;

  int64_t date = i64_at(*message, "/date").value_or(0);
  int64_t age = now_secs() - date;
  int64_t stale = app_.ctx().telegram_stale_age.count();
  if (age > stale) {
    logging::line(kTag, "skipped stale message (age " + std::to_string(age) + "s, > " + std::to_string(stale) + "s)");
    return;
  }
  auto user_id = i64_at(*message, "/from/id");
  auto chat_id = i64_at(*message, "/chat/id");
  if (!user_id || !chat_id) return;
  std::string text = str_at(*message, "/text");
  std::string username = str_at(*message, "/from/username");
  std::string first_name = str_at(*message, "/from/first_name");

  // A stranger with the right code is paired before any authorisation.
  if (auto candidate = pairing_candidate(text)) {
    const core::Context& ctx = app_.ctx();
    if (auto taken = pairing_.take(*candidate, ctx.clock.steady(), ctx.telegram_code_lifetime)) {
      pair(token, *user_id, *chat_id, username, first_name, std::move(*taken));
      return;
    }
  }

  // Authorised against the configuration as it is now, after the poll: a client
  // revoked or a rule cleared while the poll was waiting lets nobody in. The
  // sender is recorded in the same locked step.
  Admission admitted;
  std::string default_backend_id;
  auto saved = update_telegram_config([&](TelegramConfig& c) {
    admitted = admission(c, *user_id, username);
    default_backend_id = c.default_backend;
    if (!admitted.authorised()) return false;
    bool changed = upsert_client(c, *user_id, username, first_name, app_.ctx().clock.now());
    if (admitted.consumes_rule()) {
      c.allowed_username.clear();
      return true;
    }
    return changed;
  });
  if (!admitted.authorised()) {
    logging::line(
        kTag, "DROPPED message from user_id=" + std::to_string(*user_id) + " username=" + escaped_literal(username));
    return;
  }
  if (!saved && admitted.consumes_rule()) {
    // The rule is still in the file and would admit a second sender: this one
    // does not get in until it is recorded.
    logging::line(kTag, "failed to persist admission: " + saved.error());
    return;
  }

  if (text::trim(text).empty()) return;  // a photo, a sticker: recorded, nothing else

  TelegramState state = load_telegram_state();
  if (token != disclaimed_token_ && !state.identifies(token)) {
    send_message(client_, token, *chat_id, TELEGRAM_DISCLAIMER);
    disclaimed_token_ = token;
    state.record_token(token);
    if (auto s = save_telegram_state(state); !s)
      logging::line(kTag, "failed to persist disclaimer state: " + s.error());
  }
  hooks_.dispatch(MessageJob{sessions_, token, *chat_id, std::move(text), std::move(default_backend_id)});
}

void Poller::pair(const std::string& token, int64_t user_id, int64_t chat_id, const std::string& username,
                  const std::string& first_name, PendingPairing::Taken taken) {
  auto saved = update_telegram_config([&](TelegramConfig& c) {
    upsert_client(c, user_id, username, first_name, app_.ctx().clock.now());
    c.allowed_username.clear();
    return true;
  });
  if (!saved) {
    // Not paired after all: the code stays usable and the sender hears why.
    logging::line(kTag, "failed to persist pairing: " + saved.error());
    pairing_.restore(std::move(taken));
    send_message(client_, token, chat_id, std::string(kWarning) + "Pairing failed: " + saved.error());
    return;
  }
  // The confirmation carries the disclaimer.
  disclaimed_token_ = token;
  TelegramState state = load_telegram_state();
  state.record_token(token);
  if (auto s = save_telegram_state(state); !s) logging::line(kTag, "failed to persist disclaimer state: " + s.error());
  send_message(client_, token, chat_id, pairing_confirmation());
  app_.emit("telegram-paired", ojson(user_id));
}

void telegram_loop(core::App& app, LoopHooks hooks) {
  auto& bridge = app.state<BridgeState>();
  if (bridge.loop.started()) return;
  auto built = Poller::build(app, std::move(hooks));
  if (!built) {
    logging::line(kTag, "failed to build http client: " + built.error());
    return;
  }
  std::shared_ptr<Poller> poller = std::move(*built);
  bridge.loop.start(
      [poller](std::stop_token stop) -> tasks::Loop::Pause {
        return poller->pass([stop] { return stop.stop_requested(); });
      },
      app.ctx().clock);
}

}  // namespace telegram
