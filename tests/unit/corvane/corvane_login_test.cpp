/*
 * Runs the two sign-in commands from dispatch to their effects: sending a code posts to the agent
 * service, while verifying one runs the CLI. AgentService plays the remote end through
 * CORVANE_BASE_URL, and Env's log shows which CLI commands ran and in what order. A good verify
 * also accepts consent beforehand if that is missing, records an activation in the background and
 * empties the API cache. Tests that inspect the log must first wait for background tasks, or the
 * activation's line may be absent.
 */
#include "corvane/corvane_login.h"

#include <gtest/gtest.h>

#include "corvane/corvane_api.h"
#include "corvane_fixture.h"

using namespace corvane_test;

namespace {

void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

// The maker's agent service, answering sign-in requests as the test says.
struct AgentService {
  // Guards answer, which the server's handler reads while the test may be replacing it.
  std::mutex m;
  testenv::HttpResponse answer{204, ""};
  // Declared last, so it stops first: the handler uses the lock and the answer, which must outlive
  // it.
  testenv::HttpServer server{[this](const testenv::HttpRequest&) {
    std::lock_guard lk(m);
    return answer;
  }};
  void set_answer(testenv::HttpResponse r) {
    std::lock_guard lk(m);
    answer = std::move(r);
  }
};

}  // namespace

TEST(CorvaneLogin, SendPostsTheCaptchaAndEmail) {
  Env env;
  AgentService svc;
  testenv::ScopedEnv base("CORVANE_BASE_URL", svc.server.base_url());
  auto r = env.call("corvane_login_send", {{"email", "e"}, {"captchaToken", "t"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  auto req = svc.server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/api/tools/login");
  // The text is compared as a whole, with its keys in sorted order.
  EXPECT_EQ(req.body, R"({"captchaToken":"t","email":"e"})");
  EXPECT_EQ(req.headers["content-type"], "application/json");

  testenv::ScopedEnv slash("CORVANE_BASE_URL", svc.server.base_url() + "/");
  ASSERT_TRUE(env.call("corvane_login_send", {{"email", "e"}, {"captchaToken", "t"}}));
  // The path is appended to the base as it stands, so a base ending in a slash yields two.
  EXPECT_EQ(svc.server.requests().at(1).target, "//api/tools/login");
}

TEST(CorvaneLogin, SendFailureTexts) {
  Env env;
  AgentService svc;
  testenv::ScopedEnv base("CORVANE_BASE_URL", svc.server.base_url());
  // A message key decides as soon as it is there: an empty one gives an empty error, and a number
  // gives the fixed text even though error holds a string.
  struct Case {
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      {400, R"({"message":"captcha rejected"})", "captcha rejected"},
      {400, R"({"error":"no such user"})", "no such user"},
      {400, R"({"message":""})", ""},
      {429, R"({"message":5,"error":"slow down"})", "login failed"},
      {500, "<html>oops</html>", "login failed"},
      {502, "", "login failed"},
      {400, R"(["message"])", "login failed"},
  };
  for (auto& c : cases) {
    svc.set_answer({c.status, c.body});
    auto r = env.call("corvane_login_send", {{"email", "e"}, {"captchaToken", "t"}});
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.want) << c.body;
  }
  // Hides the earlier base until the test ends. With nobody listening the request itself fails,
  // which has its own text with the cause after the colon.
  testenv::ScopedEnv down("CORVANE_BASE_URL", "http://127.0.0.1:" + std::to_string(closed_port()));
  auto r = env.call("corvane_login_send", {{"email", "e"}, {"captchaToken", "t"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("login request failed: ")) << r.error();
}

TEST(CorvaneLogin, VerifyAcceptsConsentOnceThenVerifies) {
  Env env;
  // A fresh home has no consent.json, which is what makes the first verify accept consent.
  testenv::TempHome home;
  set("FAKE_CORVANE_STDOUT", "Signed in as e\n");
  auto r = env.call("corvane_login_verify", {{"email", "e@x.io"}, {"code", "123456"}});
  ASSERT_TRUE(r) << r.error();
  // Output is passed on unchanged, line end included, whereas error texts are trimmed.
  EXPECT_EQ(*r, "Signed in as e\n");
  ASSERT_TRUE(tasks::wait_idle(20s));  // the activation record runs in the background
  auto runs = env.runs();
  ASSERT_EQ(runs.size(), 3u);
  using S = std::vector<std::string>;
  EXPECT_EQ(runs[0], (S{"consent", "accept"}));
  EXPECT_EQ(runs[1], (S{"verify", "--email", "e@x.io", "--code", "123456"}));
  ASSERT_GE(runs[2].size(), 4u);
  // Compares the fixed words only; the value after --installId is not known to the test.
  EXPECT_EQ((S(runs[2].begin(), runs[2].begin() + 4)), (S{"app", "activation", "create", "--installId"}));

  // The file's presence is what counts here; an empty object will do.
  testenv::write(home.path() / ".config/corvane/consent.json", "{}");
  ASSERT_TRUE(env.call("corvane_login_verify", {{"email", "e@x.io"}, {"code", "1"}}));
  ASSERT_TRUE(tasks::wait_idle(20s));
  EXPECT_EQ(env.runs().size(), 5u);  // verify and the activation record, no consent this time
}

TEST(CorvaneLogin, VerifyFailures) {
  Env env;
  testenv::TempHome home;
  // With consent in place, verify is the only command that should reach the log.
  testenv::write(home.path() / ".config/corvane/consent.json", "{}");
  set("FAKE_CORVANE_EXIT", "1");
  // Exit code 1 with nothing on stderr gives an empty error, not a made-up one.
  EXPECT_EQ(env.call("corvane_login_verify", {{"email", "e"}, {"code", "c"}}).error(), "");
  set("FAKE_CORVANE_STDERR", "\n  wrong code \n");
  EXPECT_EQ(env.call("corvane_login_verify", {{"email", "e"}, {"code", "c"}}).error(), "wrong code");
  ASSERT_TRUE(tasks::wait_idle(20s));
  for (auto& run : env.runs()) EXPECT_EQ(run.at(0), "verify") << "a failed sign-in records no activation";
  fs::remove(env.bin.path() / "corvane");
  EXPECT_EQ(env.call("corvane_login_verify", {{"email", "e"}, {"code", "c"}}).error(),
            "cv verify failed: No such file or directory (os error 2)");
  // The CLI is still gone, yet the error names the argument: arguments are checked before anything
  // is started.
  EXPECT_EQ(
      env.call("corvane_login_verify", {{"email", "e"}}).error(),
      "invalid args `code` for command `corvane_login_verify`: command corvane_login_verify missing required key code");
}

TEST(CorvaneLogin, ANewAccountDoesNotSeeTheOldOnesCache) {
  Env env;
  testenv::TempHome home;
  // The state that the API commands of this App use, so an entry can be planted without a tool
  // call.
  auto& st = env.app.state<corvane_api::CorvaneApiState>();
  st.cache.insert("k", ojson("old wallets"), std::chrono::seconds(300));
  set("FAKE_CORVANE_EXIT", "1");
  ASSERT_FALSE(env.call("corvane_login_verify", {{"email", "e"}, {"code", "c"}}));
  EXPECT_EQ(st.cache.size(), 1u);  // a failed sign-in changes nobody
  set("FAKE_CORVANE_EXIT", "0");
  ASSERT_TRUE(env.call("corvane_login_verify", {{"email", "e"}, {"code", "c"}}));
  // No wait for background tasks is needed: the cache is empty by the time the call answers.
  EXPECT_EQ(st.cache.size(), 0u);
}
