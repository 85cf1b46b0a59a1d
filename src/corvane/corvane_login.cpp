/*
 * Sign-in takes two separate calls: one HTTP POST makes the service send a code, and a later CLI
 * run checks that code. Nothing is kept here between the two, so the caller passes the e-mail
 * address both times. Only a successful verification touches shared state, emptying the tool-call
 * cache and then firing the activation.
 */
#include "corvane/corvane_login.h"

#include <cstdlib>
#include <filesystem>

#include "base/http.h"
#include "base/json_util.h"
#include "base/process.h"
#include "base/text.h"
#include "corvane/activation.h"
#include "corvane/corvane.h"
#include "corvane/corvane_api.h"

namespace corvane_login {

namespace fs = std::filesystem;

std::expected<void, std::string> corvane_login_send(const core::Context& ctx, const std::string& email,
                                                    const std::string& captcha_token) {
  http::Request req;
  req.method = "POST";
  req.url = corvane::corvane_base_url(ctx) + "/api/tools/login";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = json_util::compact(json{{"captchaToken", captcha_token}, {"email", email}});
  auto resp = http::send(req);
  if (!resp) return std::unexpected("login request failed: " + resp.error().message);
  if (resp->ok()) return {};
  // A body that does not parse becomes JSON null, fails the object test below and ends in the
  // plain "login failed".
  json body = json_util::parse(resp->body).value_or(json());
  const json* taken = nullptr;
  if (body.is_object()) {
    taken = json_util::member(body, "message");
    // "error" is consulted only when "message" is absent, so with both present "message" is the
    // one reported.
    if (!taken) taken = json_util::member(body, "error");
  }
  if (taken && taken->is_string()) return std::unexpected(taken->get<std::string>());
  return std::unexpected(std::string("login failed"));
}

std::expected<std::string, std::string> corvane_login_verify(core::App& app, const std::string& email,
                                                             const std::string& code) {
  const core::Context& ctx = app.ctx();
  std::string bin = corvane::corvane_bin(ctx);
  if (const char* home = std::getenv("HOME"); home && text::is_valid_utf8(home)) {
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined counts as missing, so
    // consent is run then too. Without a usable HOME the step is skipped.
    if (!fs::exists(fs::path(home) / ".config" / "corvane" / "consent.json", ec)) {
      proc::Options o;
      o.argv = {bin, "consent", "accept"};
      (void)proc::run(std::move(o));  // the verification decides; this outcome does not matter
    }
  }
  proc::Options o;
  o.argv = {bin, "verify", "--email", email, "--code", code};
  auto r = proc::run(std::move(o));
  if (!r) return std::unexpected("cv verify failed: " + r.error());
  // A rejected code returns here, before the cache is cleared, so cached answers of the current
  // account survive a failed attempt.
  if (!r->status.success()) return std::unexpected(std::string(text::trim(text::utf8_lossy(r->err))));
  // Another account may now be signed in: its wallets must not come from the cache.
  corvane_api::clear_tool_cache(app);
  activation::fire_app_activation(ctx);
  return text::utf8_lossy(r->out);
}

void register_commands(core::CommandTable& t) {
  t.add("corvane_login_send", {"email", "captchaToken"}, [](core::App& app, const core::Args& a) -> core::Result {
    auto email = a.str("email");
    auto token = a.str("captchaToken");
    auto r = corvane_login_send(app.ctx(), email, token);
    if (!r) return std::unexpected(r.error());
    return ojson(nullptr);
  });
  t.add("corvane_login_verify", {"email", "code"}, [](core::App& app, const core::Args& a) -> core::Result {
    auto email = a.str("email");
    auto code = a.str("code");
    auto r = corvane_login_verify(app, email, code);
    if (!r) return std::unexpected(r.error());
    return ojson(*r);
  });
}

}  // namespace corvane_login
