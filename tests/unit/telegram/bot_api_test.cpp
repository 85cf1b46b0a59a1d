/*
 * Checks the Telegram client against local servers, and its helpers for building requests, reading
 * answers and masking the token without any network. The network tests build a client on a
 * server's base URL with a time limit, run a request, then compare both ends: what the client
 * returned and what the server recorded. The results of the send calls are not looked at, so those
 * tests capture standard error and judge by the log lines.
 */
#include "telegram/bot_api.h"

#include <sys/resource.h>

#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "support/fake_bot_api.h"
#include "support/http_server.h"
#include "support/test_env.h"

using namespace std::chrono_literals;

namespace {
// The log test looks for the whole token and for the number before the colon, so a half-masked
// token fails it too.
const std::string kToken = "4242:secret-token";
}

TEST(TelegramBotApi, RequestFormsByteForByte) {
  EXPECT_EQ(telegram::get_updates_method(0), "getUpdates?timeout=25&offset=0&allowed_updates=%5B%22message%22%5D");
  // The lowest 64-bit value is written as a subtraction because 9223372036854775808 alone does not
  // fit a signed 64-bit literal.
  EXPECT_EQ(telegram::get_updates_method(-9223372036854775807 - 1),
            "getUpdates?timeout=25&offset=-9223372036854775808&allowed_updates=%5B%22message%22%5D");
  // The accented letter passes through as its two UTF-8 bytes, while the quotes and the newline
  // are escaped. The chat id needs more than 32 bits.
  EXPECT_EQ(telegram::send_message_body(-1001234567890, "h\xC3\xA9 \"x\"\n"),
            "{\"chat_id\":-1001234567890,\"text\":\"h\xC3\xA9 \\\"x\\\"\\n\"}");
  EXPECT_EQ(telegram::chat_action_body(-5), R"({"action":"typing","chat_id":-5})");
}

TEST(TelegramBotApi, Envelope) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    std::optional<std::string> description;
    size_t updates;
  };
  // Only the JSON value true counts as ok; the text "true" and the number 1 do not, and their
  // updates are withheld even when a result is present. An accepted answer whose result is not an
  // array gives zero updates: the object row must not come back as it is, since its one key would
  // make the size 1.
  const Case cases[] = {
      {"refusal", R"({"ok":false,"error_code":409,"description":"Conflict: terminated"})", false,
       "Conflict: terminated", 0},
      {"ok as text", R"({"ok":"true","result":[{"update_id":1}]})", false, std::nullopt, 0},
      {"ok as number", R"({"ok":1,"result":[]})", false, std::nullopt, 0},
      {"ok missing", R"({"result":[{"update_id":1}]})", false, std::nullopt, 0},
      {"description not text", R"({"ok":false,"description":5})", false, std::nullopt, 0},
      {"not json", "<html>Bad Gateway</html>", false, std::nullopt, 0},
      {"result missing", R"({"ok":true})", true, std::nullopt, 0},
      {"result null", R"({"ok":true,"result":null})", true, std::nullopt, 0},
      {"result object", R"({"ok":true,"result":{"update_id":1}})", true, std::nullopt, 0},
      {"two updates", R"({"ok":true,"result":[{"update_id":1},{"update_id":2}]})", true, std::nullopt, 2},
  };
  for (const auto& c : cases) {
    auto e = telegram::read_envelope(c.body);
    EXPECT_EQ(e.ok, c.ok) << c.name;
    EXPECT_EQ(e.description, c.description) << c.name;
    EXPECT_EQ(telegram::updates_of(e).size(), c.updates) << c.name;
  }
}

// The status is never consulted: the same refusal reads the same under 409 and 200.
TEST(TelegramBotApi, RefusalIsReadFromTheBodyWhateverTheStatus) {
  testenv::FakeBotApi api;
  const std::string refusal = R"({"ok":false,"error_code":409,"description":"Conflict"})";
  api.script("getUpdates", 409, refusal);
  api.script("getUpdates", 200, refusal);
  auto client = telegram::BotClient::build(api.base_url(), 5s);
  ASSERT_TRUE(client);
  for (int i = 0; i < 2; ++i) {
    auto r = client->get(kToken, telegram::get_updates_method(0));
    ASSERT_TRUE(r) << r.error();
    auto e = telegram::read_envelope(r->body);
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(e.description, "Conflict");
  }
  auto calls = api.calls();
  // Two gets made exactly two calls, so the client did not repeat a refused request on its own.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].token, kToken);
  EXPECT_EQ(calls[0].http_method, "GET");
  // The query is recorded without its question mark and still percent-encoded, so it equals the
  // tail of what get_updates_method(0) returns.
  EXPECT_EQ(calls[0].query, "timeout=25&offset=0&allowed_updates=%5B%22message%22%5D");
}

// An answer never sends the token's address elsewhere: a redirect is not followed.
TEST(TelegramBotApi, FollowsNoRedirect) {
  // Answers with a valid envelope, so a client that did follow the redirect would read ok as true
  // and fail the check below. It is declared before the redirecting server, whose handler refers
  // to it.
  testenv::HttpServer elsewhere([](const testenv::HttpRequest&) {
    return testenv::HttpResponse{200, R"({"ok":true,"result":[]})"};
  });
  testenv::HttpServer api([&](const testenv::HttpRequest& req) {
    testenv::HttpResponse r{302, ""};
    r.headers["Location"] = elsewhere.base_url() + req.target;
    return r;
  });
  auto client = telegram::BotClient::build(api.base_url(), 5s);
  ASSERT_TRUE(client);
  auto r = client->get(kToken, telegram::get_updates_method(0));
  // Both a failed result and the 302 handed back with its empty body pass; only an ok envelope,
  // which the second server alone gives, does not.
  EXPECT_FALSE(r && telegram::read_envelope(r->body).ok);
  testing::internal::CaptureStderr();
  telegram::send_message(*client, kToken, -77, "hello");
  testing::internal::GetCapturedStderr();
  // One GET and one POST arrived here, so both kinds of request stop at the first server.
  EXPECT_EQ(api.requests().size(), 2u);
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(TelegramBotApi, SendMessageLogsOnlyTransportFailuresAndNeverTheToken) {
  testenv::FakeBotApi api;
  auto client = telegram::BotClient::build(api.base_url(), 10s);
  ASSERT_TRUE(client);

  // Delivered, and refused: nothing logged.
  api.script("sendMessage", 400, R"({"ok":false,"description":"Bad Request: message text is empty"})");
  // One of the two sends meets this refusal and the other the fake's usual answer. Neither may
  // log, because in both cases an answer came back.
  testing::internal::CaptureStderr();
  telegram::send_message(*client, kToken, -77, "hello");
  telegram::send_message(*client, kToken, -77, "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  auto sent = api.calls("sendMessage");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].http_method, "POST");
  EXPECT_EQ(sent[0].content_type, "application/json");
  EXPECT_EQ(sent[0].body, R"({"chat_id":-77,"text":"hello"})");
  EXPECT_EQ(sent[1].body, R"({"chat_id":-77,"text":""})");

  // The client's limit runs out (the fake answers only once the client gave
  // up): one line, without the token.
  auto hasty = telegram::BotClient::build(api.base_url(), 300ms);
  ASSERT_TRUE(hasty);
  std::promise<void> gave_up;
  // The two sends above make the late one the third. The future is shared because a plain one can
  // only be moved, and a lambda stored as a callable may have to be copied.
  api.when("sendMessage", 3, [held = gave_up.get_future().share()] { held.wait(); });
  testing::internal::CaptureStderr();
  telegram::send_message(*hasty, kToken, -77, "late");
  // The handler is released only after the send has returned. Released earlier, the answer could
  // arrive within the 300 ms and nothing would be logged.
  gave_up.set_value();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.starts_with("[telegram] sendMessage failed: ")) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  EXPECT_EQ(log.find(kToken), std::string::npos);
  EXPECT_EQ(log.find("4242"), std::string::npos);

  // Nobody listening.
  auto closed = telegram::BotClient::build("http://127.0.0.1:" + std::to_string(testenv::closed_port()), 2s);
  testing::internal::CaptureStderr();
  telegram::send_message(*closed, kToken, 1, "x");
  telegram::send_chat_action(*closed, kToken, 1);  // ignored silently
  log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.starts_with("[telegram] sendMessage failed: ")) << log;
  // Two calls failed but one line stands, the sendMessage one; a chat action that logged would
  // make it two.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  EXPECT_EQ(log.find(kToken), std::string::npos);
}

TEST(TelegramBotApi, ScrubRemovesTheTokenInEveryForm) {
  EXPECT_EQ(telegram::scrub("GET /bot4242:se cret/getMe failed", "4242:se cret"), "GET /bot***/getMe failed");
  // The percent-encoded form has to be masked as well: here the colon became %3A and the space
  // %20, as they would in a URL.
  EXPECT_EQ(telegram::scrub("url /bot4242%3Ase%20cret/x", "4242:se cret"), "url /bot***/x");
  // An empty token would be found at every position, so it has to leave the text as it is.
  EXPECT_EQ(telegram::scrub("nothing here", ""), "nothing here");
}

// A request can be abandoned while it waits.
TEST(TelegramBotApi, CancelledRequestEndsEarly) {
  // The poll is held far longer than the whole test may take: only the cancel ends it.
  testenv::FakeBotApi api;
  api.set_poll_hold(120s);
  auto client = telegram::BotClient::build(api.base_url(), 120s);
  std::atomic<bool> cancel{false};
  std::thread t([&] {
    // Waiting for the recorded call makes sure the cancel hits a request in flight, not one that
    // has yet to start.
    api.wait_calls("getUpdates", 1);  // cancelled while it waits
    cancel = true;
  });
  auto start = std::chrono::steady_clock::now();
  auto r = client->get(kToken, telegram::get_updates_method(0), [&] { return cancel.load(); });
  // Joined before any check, because the thread uses api and cancel by reference.
  t.join();
  EXPECT_FALSE(r);
  // The poll hold and the client's limit are both 120 s, so ending within 60 s can only be the
  // cancel's doing.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

// One odd message must not cost the whole batch: what Telegram sends is read
// leniently, everything else exactly as sent.
TEST(TelegramBotApi, OddTextsReadAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string text;  // as it stands in the JSON text
    std::string want;
  };
  const Case cases[] = {
      {"lone high surrogate", R"(bad \ud83d end)", "bad " + fffd + " end"},
      {"lone low surrogate", R"(\udc00)", fffd},
      {"high surrogate last", R"(x\ud83d)", "x" + fffd},
      {"high before a pair", R"(\ud83d\ud83d\ude00)", fffd + "\xF0\x9F\x98\x80"},
      {"a pair", R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {"an escaped backslash", R"(\\ud83d \" \u00e9)", "\\ud83d \" \xC3\xA9"},
      {"invalid UTF-8",
       "a\xFF\xC3"
       "b",
       "a" + fffd + fffd + "b"},
  };
  for (const auto& c : cases) {
    // The update behind carries a lone surrogate too, so every case is read the lenient way.
    std::string body = R"({"ok":true,"result":[{"update_id":1,"message":{"text":")" + c.text +
                       R"("}},{"update_id":2,"message":{"text":"\udfff"}}]})";
    auto e = telegram::read_envelope(body);
    ASSERT_TRUE(e.ok) << c.name;
    const json& updates = telegram::updates_of(e);
    ASSERT_EQ(updates.size(), 2u) << c.name;
    EXPECT_EQ(updates[0]["message"]["text"], c.want) << c.name;
    EXPECT_EQ(updates[1]["message"]["text"], fffd) << c.name;
  }

  // A part nested too deep for the reader is left out; the update stays.
  std::string deep = std::string(300, '[') + std::string(300, ']');
  auto e =
      telegram::read_envelope(R"({"ok":true,"result":[{"update_id":3,"message":{"text":"hi","x":)" + deep + "}}]}");
  ASSERT_TRUE(e.ok);
  ASSERT_EQ(telegram::updates_of(e).size(), 1u);
  EXPECT_EQ(telegram::updates_of(e)[0]["message"]["text"], "hi");
}

// An answer over the bound is refused as soon as it shows, announced or not,
// and never held whole in memory.
TEST(TelegramBotApi, AnAnswerOverTheBoundIsRefusedUnread) {
  testenv::TempDir dir;
  auto big = dir.path() / "big";
  // resize_file needs an existing file, so an empty one is made first.
  std::ofstream(big).close();
  std::filesystem::resize_file(big, 1ull << 30);  // 1 GiB, sparse
  for (bool announced : {true, false}) {
    testenv::HttpServer server([&](const testenv::HttpRequest&) {
      testenv::HttpResponse r;
      r.body_file = big.string();
      // With a length sent the client can refuse on the header; without one it has to count the
      // bytes as they come. Both must end in the same error.
      r.send_length = announced;
      return r;
    });
    auto client = telegram::BotClient::build(server.base_url(), 60s);
    ASSERT_TRUE(client);
    // ru_maxrss is the peak of the whole process, so the difference shows how far this request
    // raised it.
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    auto r = client->get(kToken, telegram::get_updates_method(0));
    ::getrusage(RUSAGE_SELF, &after);
    ASSERT_FALSE(r) << announced;
    // 16777216 is 16 * 1024 * 1024, or 16 MiB.
    EXPECT_EQ(r.error(), "body larger than 16777216 bytes") << announced;
    // Linux reports the peak in KiB, so the limit is 256 MiB: well above the 16 MiB bound, well
    // below the 1 GiB file.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "peak grew by KiB, announced " << announced;
  }
}
