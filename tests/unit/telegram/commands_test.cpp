// The page's five Telegram commands, through zz-dispatch and the real dispatcher.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/dispatch_driver.h"
#include "support/fake_bot_api.h"
#include "support/http_server.h"
#include "support/test_env.h"
#include "telegram/files.h"

namespace fs = std::filesystem;

namespace {

const std::string kToken = "4242:secret-token";

// Stands in for the page: it sends commands to a dispatcher that has a temporary HOME and finds
// programs only in the fakes folder. The members' order matters: home and api exist before the
// driver that uses them and are destroyed after it.
struct Page {
  testenv::TempDir home;
  testenv::FakeBotApi api;
  // Held by pointer because it is built in the constructor's body, once the API address is
  // settled.
  std::unique_ptr<testenv::DispatchDriver> d;
  int next_id = 1;
  std::string seen;  // every line zz-dispatch printed
  // Lines that must not carry the token: everything but the configuration itself.
  bool token_free = false;

  // An empty address means this page's own fake API; the offline test passes a closed port
  // instead.
  explicit Page(std::string api_base = "") {
    if (api_base.empty()) api_base = api.base_url();
    d = std::make_unique<testenv::DispatchDriver>(
        std::map<std::string, std::optional<std::string>>{{"HOME", home.path().string()},
                                                          {"PATH", testenv::fakes_dir().string()}},
        std::vector<std::string>{"--telegram-api-base=" + api_base, "--telegram-link-base=https://links.test"});
  }
  // Checking on destruction covers the lines of every call in the test. It looks for the token's
  // second half alone, so a token with its colon encoded is found too.
  ~Page() {
    if (token_free) {
      EXPECT_EQ(seen.find("secret"), std::string::npos) << seen;
    }
  }

  // The answer line of one command.
  json call(const std::string& cmd, const json& args = json::object()) {
    // Each command gets a fresh id, by which the driver knows its answer among the printed lines.
    int id = next_id++;
    d->send(id, cmd, args);
    auto lines = d->until_answer(id);
    for (auto& l : lines) seen += l.dump() + "\n";
    EXPECT_FALSE(lines.empty()) << cmd;
    // back() on an empty vector is undefined, so a missing answer is returned as null after the
    // failure is noted.
    if (lines.empty()) return json();
    EXPECT_EQ(lines.size(), 1u) << "no command emits an event";
    return lines.back();
  }
  fs::path config_file() const { return home.path() / ".zudozudevu" / "telegram.json"; }
};

// Carries all four keys of a stored client, so that it can be compared whole with what a revoke
// returns.
json client(int64_t id, const std::string& name = "") {
  return {{"id", id}, {"username", name}, {"firstName", ""}, {"pairedAt", ""}};
}

}  // namespace

TEST(TelegramCommands, ConfigReadSaveAndRevoke) {
  Page p;
  json got = p.call("get_telegram_config");
  // dump() sorts the keys of this JSON type, so one string checks the set of keys and all
  // defaults. No file exists yet.
  EXPECT_EQ(got["value"].dump(),
            R"({"allowedClients":[],"allowedUsername":"","botToken":"","defaultBackend":"claude"})");

  // Holds id 5 twice, for the revoke below, and a key the record does not know, which must not
  // reach the file.
  json config = {{"botToken", kToken},
                 {"allowedUsername", "@bob"},
                 {"allowedClients", {client(5, "a"), client(6, "b"), client(5, "c")}},
                 {"defaultBackend", "codex"},
                 {"somethingElse", true}};
  json saved = p.call("save_telegram_config", {{"config", config}});
  EXPECT_TRUE(saved["ok"].get<bool>()) << saved.dump();
  EXPECT_TRUE(saved["value"].is_null());
  struct stat st {};
  ASSERT_EQ(::stat(p.config_file().c_str(), &st), 0);
  // The token is stored in plain text, so the file must be readable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(telegram::load_telegram_config().bot_token, "");  // this process's HOME is not the page's
  std::string file = testenv::read(p.config_file());
  EXPECT_EQ(file.find("somethingElse"), std::string::npos);
  EXPECT_LT(file.find("botToken"), file.find("defaultBackend"));

  // Both clients with id 5 go; the others keep their order.
  json revoked = p.call("telegram_revoke_client", {{"id", 5}});
  ASSERT_TRUE(revoked["ok"].get<bool>()) << revoked.dump();
  EXPECT_EQ(revoked["value"]["allowedClients"], json::array({client(6, "b")}));
  EXPECT_EQ(revoked["value"]["botToken"], kToken);

  // An id nobody has: the file is written all the same (keys it did not know go).
  testenv::write(p.config_file(), file.substr(0, file.size() - 1) + R"(, "stray": 1})");
  // The text just written back was read before the revoke, with its last brace replaced by the
  // stray key, so both clients with id 5 are in the file again.
  json again = p.call("telegram_revoke_client", {{"id", 12345}});
  ASSERT_TRUE(again["ok"].get<bool>());
  EXPECT_EQ(testenv::read(p.config_file()).find("stray"), std::string::npos);

  // These values came in with the first save and must have survived the rewrite that dropped the
  // stray key.
  json round = p.call("get_telegram_config");
  EXPECT_EQ(round["value"]["allowedUsername"], "@bob");
  EXPECT_EQ(round["value"]["defaultBackend"], "codex");
}

TEST(TelegramCommands, ArgumentsThatDoNotDecodeAreRefused) {
  Page p;
  // A client without an id fails the whole save, and the error names the missing field. The next
  // two calls give an id that is a fraction and one that is text.
  json r = p.call("save_telegram_config", {{"config", {{"allowedClients", {{{"username", "x"}}}}}}});
  EXPECT_FALSE(r["ok"].get<bool>());
  EXPECT_NE(r["error"].get<std::string>().find("missing field `id`"), std::string::npos) << r.dump();
  r = p.call("save_telegram_config", {{"config", {{"allowedClients", {{{"id", 1.5}}}}}}});
  EXPECT_FALSE(r["ok"].get<bool>());
  r = p.call("telegram_revoke_client", {{"id", "5"}});
  EXPECT_FALSE(r["ok"].get<bool>());
  // The refusals come before anything is written: not even a default file appears.
  EXPECT_FALSE(fs::exists(p.config_file()));
}

TEST(TelegramCommands, StartPairing) {
  Page p;
  json r = p.call("telegram_start_pairing");
  EXPECT_FALSE(r["ok"].get<bool>());
  EXPECT_EQ(r["error"], "Add a bot token first.");

  testenv::write(p.config_file(), R"({"botToken":")" + kToken + R"("})");
  r = p.call("telegram_start_pairing");
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  // Refers into r, so r must not be assigned again while v is in use; the second answer below gets
  // its own variable.
  const json& v = r["value"];
  std::string code = v["code"];
  EXPECT_EQ(code.size(), 32u);
  // npos means that no character lies outside the set: the code is 32 lower-case hex digits, which
  // makes 128 bits.
  EXPECT_EQ(code.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The code differs on each call, so the expected answer is built around the one received. The
  // link is the base given to the dispatcher, the bot's name from getMe, and the code.
  EXPECT_EQ(v.dump(), json({{"botUsername", "zudo_bot"},
                            {"code", code},
                            {"deepLink", "https://links.test/zudo_bot?start=" + code},
                            {"expiresInSecs", 600}})
                          .dump());
  auto me = p.api.calls("getMe");
  // One call only: the attempt without a token was turned down before Telegram was asked.
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].token, kToken);

  // Telegram refuses the token: still a code, without name and link; a second
  // call gives a new code.
  p.api.always("getMe", std::make_pair(401, std::string(R"({"ok":false,"description":"Unauthorized"})")));
  json refused = p.call("telegram_start_pairing");
  ASSERT_TRUE(refused["ok"].get<bool>());
  EXPECT_TRUE(refused["value"]["botUsername"].is_null());
  EXPECT_TRUE(refused["value"]["deepLink"].is_null());
  EXPECT_NE(refused["value"]["code"], code);
}

TEST(TelegramCommands, TestToken) {
  Page p;
  p.token_free = true;
  // An answer of nullopt leaves getMe to the fake's usual reply, which names bot 4242 as zudo_bot.
  struct Case {
    const char* name;
    std::optional<std::pair<int, std::string>> answer;
    std::string result;
  };
  // The verdict stands in the value's own ok. An id of 1e30 does not fit 64 bits and the name 7 is
  // not text, so both read as null while the token still counts as accepted. A refusal without a
  // description gets the text "token rejected", and so does an ok that is not the JSON value true.
  const Case cases[] = {
      {"accepted", std::nullopt, R"({"botId":4242,"error":null,"ok":true,"username":"zudo_bot"})"},
      {"accepted, no result", std::make_pair(200, std::string(R"({"ok":true})")),
       R"({"botId":null,"error":null,"ok":true,"username":null})"},
      {"id too large", std::make_pair(200, std::string(R"({"ok":true,"result":{"id":1e30,"username":7}})")),
       R"({"botId":null,"error":null,"ok":true,"username":null})"},
      {"refused", std::make_pair(401, std::string(R"({"ok":false,"error_code":401,"description":"Unauthorized"})")),
       R"({"botId":null,"error":"Unauthorized","ok":false,"username":null})"},
      {"refused, no description", std::make_pair(404, std::string(R"({"ok":false})")),
       R"({"botId":null,"error":"token rejected","ok":false,"username":null})"},
      {"ok as text", std::make_pair(200, std::string(R"({"ok":"true","result":{"id":1}})")),
       R"({"botId":null,"error":"token rejected","ok":false,"username":null})"},
  };
  for (const auto& c : cases) {
    p.api.always("getMe", c.answer);
    json r = p.call("telegram_test_token", {{"token", kToken}});
    // The outer ok says only that the test could be carried out, so it is true for refused tokens
    // as well.
    ASSERT_TRUE(r["ok"].get<bool>()) << c.name;
    EXPECT_EQ(r["value"].dump(), c.result) << c.name;
  }
  // Not Telegram's answer: no verdict on the token.
  p.api.always("getMe", std::make_pair(502, std::string("<html>bad gateway</html>")));
  json bad = p.call("telegram_test_token", {{"token", kToken}});
  // Here the outer ok is false: a gateway's HTML page says nothing about the token, so the command
  // fails instead of reporting a rejection.
  ASSERT_FALSE(bad["ok"].get<bool>()) << bad.dump();
  EXPECT_TRUE(
      bad["error"].get<std::string>().starts_with("Could not reach Telegram: the answer (502 Bad Gateway) "
                                                  "is not Telegram's: "))
      << bad.dump();

  // The token as the page sent it, untrimmed; nothing stored, no code made.
  p.api.always("getMe", std::nullopt);
  p.call("telegram_test_token", {{"token", kToken + "x"}});
  auto me = p.api.calls("getMe");
  ASSERT_FALSE(me.empty());
  // The list holds the calls of all cases above, so the last one is this test's.
  EXPECT_EQ(me.back().token, kToken + "x");
  EXPECT_FALSE(fs::exists(p.config_file()));
}

TEST(TelegramCommands, TestTokenOffline) {
  // Nothing listens on this port, so the connection itself fails and no HTTP answer exists.
  Page p("http://127.0.0.1:" + std::to_string(testenv::closed_port()));
  p.token_free = true;
  // Telegram out of reach rejected nothing: the test fails, saying so and why.
  json r = p.call("telegram_test_token", {{"token", kToken}});
  ASSERT_FALSE(r["ok"].get<bool>()) << r.dump();
  std::string error = r["error"];
  EXPECT_TRUE(error.starts_with("Could not reach Telegram: ")) << error;
  EXPECT_GT(error.size(), std::string("Could not reach Telegram: ").size()) << "the reason is missing";
  // The request's address contains the token, so a reason that quoted the address unmasked would
  // show it.
  EXPECT_EQ(error.find(kToken), std::string::npos) << error;
}

// A telegram.json that cannot be read is never replaced, not even by a revoke of
// an id nobody has or by a token save; the page is told why the bot is off.
TEST(TelegramCommands, AnUnreadableConfigIsKeptAndNamed) {
  Page p;
  // A file that does not exist is no fault; only one that is present and unreadable is.
  EXPECT_TRUE(p.call("get_telegram_fault")["value"].is_null());
  fs::create_directories(p.config_file().parent_path());
  // This is well-formed JSON that fails on its types: the client's id is text where a number is
  // required.
  const std::string damaged = R"({"botToken":")" + kToken + R"(","allowedClients":[{"id":"7"}]})";
  testenv::write(p.config_file(), damaged);
  // The message quotes the offending value but not the token beside it.
  const std::string why = "telegram.json malformed: invalid type: string \"7\", expected i64";
  EXPECT_EQ(p.call("get_telegram_fault")["value"], why);
  // The first command would change nothing and the second brings a whole new record; both must
  // fail with the same text that get_telegram_fault gives.
  const std::pair<const char*, json> saves[] = {
      {"telegram_revoke_client", {{"id", 12345}}},
      {"save_telegram_config", {{"config", {{"botToken", "1:new"}}}}},
  };
  for (const auto& [cmd, args] : saves) {
    json r = p.call(cmd, args);
    EXPECT_FALSE(r["ok"].get<bool>()) << cmd;
    EXPECT_EQ(r["error"], why) << cmd;
  }
  // Reading does not fail: the page gets the defaults, so the token in the damaged file does not
  // show here.
  EXPECT_EQ(p.call("get_telegram_config")["value"]["botToken"], "");
  // Compared byte for byte after both refused saves, so the user can still repair the file by
  // hand.
  EXPECT_EQ(testenv::read(p.config_file()), damaged);
}
