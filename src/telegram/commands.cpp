/*
 * Answers the settings page's Telegram commands. register_commands ties each command name to a
 * small handler that reads or changes telegram.json through the functions of files.h, or asks
 * Telegram's getMe about a token. Pairing stores its code before it calls getMe, and treats the
 * bot's name as optional. The token test keeps a rejected token, which is a normal result, apart
 * from a failure to get a usable answer, which is an error.
 */
#include "telegram/commands.h"

#include "base/ids.h"
#include "base/json_util.h"
#include "base/record.h"
#include "telegram/bot_api.h"
#include "telegram/files.h"
#include "telegram/pairing.h"

namespace telegram {

namespace {

// All four keys are present in every result. A null pointer, a name that is no string or an id
// that record::i64 refuses becomes null, so a rejection can pass nullptr for both.
ojson test_result(bool ok, const json* username, const json* bot_id, std::optional<std::string> error) {
  ojson o = ojson::object();
  o["ok"] = ok;
  o["username"] = username && username->is_string() ? ojson(username->get<std::string>()) : ojson(nullptr);
  o["botId"] = nullptr;
  if (auto id = bot_id ? record::i64(*bot_id) : std::unexpected(std::string()); id) o["botId"] = *id;
  o["error"] = error ? ojson(*error) : ojson(nullptr);
  return o;
}

}  // namespace

std::optional<std::string> fetch_bot_username(const core::Context& ctx, const std::string& token) {
  auto client = BotClient::build(ctx.telegram_api_base, ctx.telegram_identity_limit);
  if (!client) return std::nullopt;
  auto r = client->get(token, "getMe");
  if (!r) return std::nullopt;
  auto body = json_util::parse(r->body);
  if (!body) return std::nullopt;
  // `ok` is not looked at: an answer without a string at this path gives no name.
  const json* name = json_util::at_pointer(*body, "/result/username");
  if (!name || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

std::expected<ojson, std::string> start_pairing(core::App& app) {
  TelegramConfig config = load_telegram_config();
  // Checked before a code is made, so this refusal leaves any pending code as it was.
  if (config.bot_token.empty()) return std::unexpected(std::string("Add a bot token first."));
  std::string code = ids::uuid_v4_simple();
  // Pending before Telegram is asked anything: the code works even when getMe fails.
  set_pending_pairing_code(app, code);
  auto username = fetch_bot_username(app.ctx(), config.bot_token);
  ojson o = ojson::object();
  o["code"] = code;
  o["botUsername"] = username ? ojson(*username) : ojson(nullptr);
  // For a bot named my_bot the link is the base, then "/my_bot?start=" and the code. Without a
  // name there is no link, but the code is still returned.
  o["deepLink"] = username ? ojson(app.ctx().telegram_link_base + "/" + *username + "?start=" + code) : ojson(nullptr);
  o["expiresInSecs"] = app.ctx().telegram_code_lifetime.count();
  return o;
}

std::expected<ojson, std::string> test_token(const core::Context& ctx, const std::string& token) {
  auto client = BotClient::build(ctx.telegram_api_base, ctx.telegram_identity_limit);
  if (!client) return std::unexpected("build client: " + client.error());
  // Only Telegram's own answer can reject a token: failing to reach it, or an
  // answer that is not its (a proxy's page), is a failed test, said as such.
  auto r = client->get(token, "getMe");
  if (!r) return std::unexpected("Could not reach Telegram: " + r.error());
  Envelope env = read_envelope(r->body);
  if (!env.parsed) {
    // The lenient reading gave no reason, so the body is parsed once more just for the error text.
    // That text is scrubbed in case it quotes the token from the answer.
    auto why = json_util::parse_strict(r->body);
    std::string text = why ? std::string("invalid JSON") : why.error();
    return std::unexpected("Could not reach Telegram: the answer (" + r->status_text() +
                           ") is not Telegram's: " + scrub(text, token));
  }
  const json& v = env.body;
  if (env.ok)
    return test_result(true, json_util::at_pointer(v, "/result/username"), json_util::at_pointer(v, "/result/id"),
                       std::nullopt);
  // {"ok":false,"description":"Unauthorized"} gives `ok` false with the error "Unauthorized";
  // without a description the error is "token rejected".
  return test_result(false, nullptr, nullptr, scrub(env.description.value_or("token rejected"), token));
}

void register_commands(core::CommandTable& t) {
  t.add("get_telegram_config", {},
        [](core::App&, const core::Args&) -> core::Result { return load_telegram_config().to_json(); });
  // The bot is off while telegram.json cannot be read; the page says why.
  t.add("get_telegram_fault", {}, [](core::App&, const core::Args&) -> core::Result {
    auto fault = telegram_config_fault();
    return fault ? ojson(*fault) : ojson(nullptr);
  });
  t.add("save_telegram_config", {"config"}, [](core::App&, const core::Args& a) -> core::Result {
    auto config = TelegramConfig::from_json(ojson(a.value("config")));
    // The next line reads *config, so this relies on fail not returning.
    if (!config) a.fail("config", config.error());
    if (auto r = replace_telegram_config(*config); !r) return std::unexpected(r.error());
    return ojson(nullptr);
  });
  // Removes every entry with this id and answers with the configuration that remains.
  t.add("telegram_revoke_client", {"id"}, [](core::App&, const core::Args& a) -> core::Result {
    int64_t id = a.integer("id");
    TelegramConfig saved;
    auto r = update_telegram_config([&](TelegramConfig& c) {
      std::erase_if(c.allowed_clients, [&](const TelegramClient& k) { return k.id == id; });
      // Copied inside the locked step, so the page is shown the very record that is saved and not
      // one a later writer changed.
      saved = c;
      return true;  // saved even when no client matched
    });
    if (!r) return std::unexpected(r.error());
    return saved.to_json();
  });
  t.add("telegram_start_pairing", {},
        [](core::App& app, const core::Args&) -> core::Result { return start_pairing(app); });
  // Tests the token given in the arguments; the stored configuration is not read, so a token can
  // be tried before it is saved.
  t.add("telegram_test_token", {"token"},
        [](core::App& app, const core::Args& a) -> core::Result { return test_token(app.ctx(), a.str("token")); });
}

}  // namespace telegram
