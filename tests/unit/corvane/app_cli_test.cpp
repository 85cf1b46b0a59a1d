// The application's own commands driving the real `corvane` built beside it:
// no fake on PATH, a temporary HOME, the daemon on a private loopback port.
#include <signal.h>

#include <gtest/gtest.h>

#include "base/http.h"
#include "base/process.h"
#include "base/tasks.h"
#include "core/dispatcher.h"
#include "corvane/corvane_serve.h"
#include "support/http_server.h"
#include "support/recording_sink.h"
#include "support/test_env.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path kAppDir = ZZ_BINARY_DIR "/app";
const std::string kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

struct AppWithCli {
  testenv::TempHome home;
  testenv::ScopedEnv path{"PATH", kAppDir.string() + ":/usr/bin:/bin"};
  testenv::ScopedEnv base{"CORVANE_BASE_URL", std::nullopt};
  testenv::RecordingSink sink;
  std::unique_ptr<core::App> app;

  explicit AppWithCli(uint16_t port = testenv::closed_port()) { app = make_app(port, sink); }
  static std::unique_ptr<core::App> make_app(uint16_t port, testenv::RecordingSink& sink);
  ~AppWithCli() {
    EXPECT_TRUE(tasks::wait_idle(20s));
    stop_daemon(app->ctx().corvane_serve_port);
  }

  core::Result call(core::App& a, const std::string& name, json args) {
    auto done = std::make_shared<tasks::OneShot<core::Result>>();
    bool handled = core::dispatch(a, name, std::move(args), [done](core::Result r) { done->set(std::move(r)); });
    EXPECT_TRUE(handled) << name;
    auto r = done->wait_for(30s);
    EXPECT_TRUE(r) << name << " never answered";
    return r ? *r : std::unexpected(std::string("no answer"));
  }
  core::Result call(const std::string& name, json args = json::object()) { return call(*app, name, std::move(args)); }

  // The CLI run directly, as a person at a terminal would.
  ojson terminal(std::vector<std::string> args) {
    proc::Options o;
    o.argv = {(kAppDir / "corvane").string(), "--json"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    auto r = proc::run(o, 20s);
    EXPECT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
    return r && r->status.success() ? ojson::parse(r->out) : ojson();
  }

  fs::path file(const std::string& name) const { return home.path() / ".config/corvane" / name; }

  // A daemon the application started outlives it by design; the test ends it.
  static void stop_daemon(uint16_t port) {
    auto r = http::send({.url = "http://127.0.0.1:" + std::to_string(port) + "/health", .timeout = 5s});
    if (!r || r->status != 200) return;
    auto pid = ojson::parse(r->body).value("pid", 0);
    if (pid > 0) ::kill(pid, SIGTERM);
  }
};

std::unique_ptr<core::App> AppWithCli::make_app(uint16_t port, testenv::RecordingSink& sink) {
  core::Context c;
  c.exe_dir = kAppDir;
  c.corvane_serve_port = port;
  // Room for a loaded machine, where starting the CLI or answering a probe takes
  // seconds; none of these limits is what the tests here look at.
  c.corvane_version_timeout = 20s;
  c.corvane_which_timeout = 20s;
  c.corvane_health_timeout = 5s;
  c.corvane_prewarm_delay = 0ms;
  c.corvane_start_delay = 1ms;
  c.corvane_start_poll = 50ms;
  c.corvane_start_polls = 100;
  c.corvane_request_timeout = 20s;
  return std::make_unique<core::App>(std::move(c), sink);
}

bool healthy(uint16_t port) {
  auto r = http::send({.url = "http://127.0.0.1:" + std::to_string(port) + "/health", .timeout = 5s});
  return r && r->status == 200;
}

}  // namespace

TEST(CorvaneAppCli, CheckFindsTheCliAndWarmsItsDaemon) {
  AppWithCli t;
  corvane_serve::set_serve_marked_up(false);
  auto r = t.call("check_corvane_cli");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["version"], "1.94.0");
  EXPECT_EQ((*r)["path"], (kAppDir / "corvane").string());
  ASSERT_TRUE(tasks::wait_idle(20s));
  EXPECT_TRUE(healthy(t.app->ctx().corvane_serve_port));  // the warm-up started our daemon
}

TEST(CorvaneAppCli, AccountStateThroughTheAppCommands) {
  AppWithCli t;
  auto before = t.call("check_corvane_auth");
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(*before, false);
  auto nobody = t.call("corvane_user");
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error(), "not signed in (sign in with `corvane login --email ADDRESS`)");

  // The terminal sign-in, for machines where the page's captcha cannot load.
  t.terminal({"consent", "accept"});
  t.terminal({"login", "--email", "ada@example.com"});
  t.terminal({"verify", "--email", "ada@example.com", "--code", t.terminal({"login", "code"})["code"]});

  EXPECT_EQ(t.call("check_corvane_auth").value(), true);
  auto user = t.call("corvane_user");
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ((*user)["email"], "ada@example.com");

  // Sign-out as the page sends it.
  auto out = t.call("run_corvane", {{"args", {"logout"}}});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "Signed out.\n");
  EXPECT_EQ(t.call("check_corvane_auth").value(), false);
}

TEST(CorvaneAppCli, WalletWordsAsThePageSendsThem) {
  AppWithCli t;
  auto json_run = [&](std::vector<std::string> words) -> core::Result {
    words.insert(words.begin(), "--json");
    auto r = t.call("run_corvane", {{"args", words}});
    if (!r) return r;
    return ojson::parse(r->get<std::string>());
  };
  EXPECT_EQ(json_run({"wallet", "list"}).value(), ojson::array());
  auto created = json_run({"wallet", "create", "--name", "main"});
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ((*created)["name"], "main");

  // The import dialog sends its words without --json and does not read the output.
  auto imported = t.call("run_corvane", {{"args", {"wallet", "import", "--name", "cold", "--mnemonic", kPhrase}}});
  ASSERT_TRUE(imported) << imported.error();
  auto bad = t.call("run_corvane", {{"args", {"wallet", "import", "--key", "0x12", "--chain", "ethereum"}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "a private key for ethereum is 32 bytes written as 64 hexadecimal digits");

  auto list = json_run({"wallet", "list"}).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["addresses"]["ethereum"], "0x9858EfFD232B4033E47d90003D41EC34EcaEda94");

  EXPECT_EQ(json_run({"wallet", "keychain", "backup", "--wallet", "cold"}).value()["backedUp"], ojson::array({"cold"}));
  EXPECT_EQ(json_run({"wallet", "keychain", "list"}).value()["wallets"], ojson::array({"cold"}));
  json_run({"wallet", "delete", "--wallet", "cold"}).value();
  auto restored = json_run({"wallet", "keychain", "restore", "--wallet", "cold"}).value();
  EXPECT_EQ(restored["restored"].size(), 1u);
  EXPECT_TRUE(json_run({"wallet", "keychain", "delete", "--wallet", "cold"}));

  // Checkout needs the service: the page shows this message.
  auto buy = json_run({"buy", "--token", "USDC", "--chain", "solana", "--amount", "50", "--wallet", "main"});
  ASSERT_FALSE(buy);
  EXPECT_NE(buy.error().find("checkout needs the Corvane service"), std::string::npos);
}

TEST(CorvaneAppCli, ToolCallsAnswerAlikeThroughDaemonAndCli) {
  AppWithCli t;
  t.terminal({"wallet", "import", "--name", "main", "--mnemonic", kPhrase});

  // Daemon road: nothing runs on the port yet, so the call starts our daemon.
  corvane_serve::set_serve_marked_up(false);
  struct Call {
    std::string tool;
    json params;
  } calls[] = {
      {"wallet_list", nullptr},
      {"token_search", {{"query", "usd"}}},
      {"token_balance_list", {{"wallet", "main"}}},
      {"card_retrieve", json::object()},
      {"wallet_keychain_list", nullptr},
  };
  std::vector<ojson> via_daemon;
  for (auto& c : calls) {
    auto r = t.call("corvane_api", {{"args", {{"tool", c.tool}, {"params", c.params}}}});
    ASSERT_TRUE(r) << c.tool << ": " << r.error();
    EXPECT_EQ((*r)["cached"], false);
    via_daemon.push_back((*r)["data"]);
  }
  EXPECT_TRUE(healthy(t.app->ctx().corvane_serve_port));

  // CLI road: a port where something answers every request with 503, so the
  // daemon cannot be used or started and the call falls back to one CLI run.
  testenv::HttpServer broken([](const testenv::HttpRequest&) { return testenv::HttpResponse{503, "{}"}; });
  testenv::RecordingSink sink;
  auto other = AppWithCli::make_app(uint16_t(broken.port()), sink);
  other->mutable_ctx().corvane_start_polls = 2;
  corvane_serve::set_serve_marked_up(false);
  for (size_t i = 0; i < std::size(calls); ++i) {
    auto r = t.call(*other, "corvane_api", {{"args", {{"tool", calls[i].tool}, {"params", calls[i].params}}}});
    ASSERT_TRUE(r) << calls[i].tool << ": " << r.error();
    EXPECT_EQ((*r)["data"], via_daemon[i]) << calls[i].tool;
  }
  size_t tool_requests = 0;
  for (auto& req : broken.requests()) tool_requests += req.path.starts_with("/api/tools/");
  EXPECT_GE(tool_requests, std::size(calls));  // the daemon road was tried first

  // A tool's own failure reads the same on both roads.
  auto fails = t.call(*other, "corvane_api", {{"args", {{"tool", "token_retrieve"}, {"params", {{"token", "XYZ"}}}}}});
  ASSERT_FALSE(fails);
  EXPECT_TRUE(fails.error().starts_with("no token 'XYZ' in the local market data")) << fails.error();
  EXPECT_TRUE(tasks::wait_idle(20s));
}

TEST(CorvaneAppCli, PageSignInAgainstTheLocalDaemon) {
  AppWithCli t;
  uint16_t port = t.app->ctx().corvane_serve_port;
  corvane_serve::set_serve_marked_up(false);
  ASSERT_TRUE(t.call("check_corvane_cli"));  // starts the daemon
  ASSERT_TRUE(tasks::wait_idle(20s));
  ASSERT_TRUE(healthy(port));
  testenv::ScopedEnv base("CORVANE_BASE_URL", "http://127.0.0.1:" + std::to_string(port));

  auto refused = t.call("corvane_login_send", {{"email", "nope"}, {"captchaToken", "t"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Enter a valid email address");

  auto sent = t.call("corvane_login_send", {{"email", "ada@example.com"}, {"captchaToken", "t"}});
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE(sent->is_null());
  std::string code = t.terminal({"login", "code"})["code"];

  auto wrong =
      t.call("corvane_login_verify", {{"email", "ada@example.com"}, {"code", code == "000000" ? "1" : "000000"}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "that code is not valid");
  EXPECT_TRUE(fs::exists(t.file("consent.json")));  // accepted on the application's behalf first

  auto ok = t.call("corvane_login_verify", {{"email", "ada@example.com"}, {"code", code}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "Signed in as ada@example.com\n");
  EXPECT_EQ(t.call("check_corvane_auth").value(), true);
}
