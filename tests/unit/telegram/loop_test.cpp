#include "telegram/loop.h"

#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/event_sink.h"
#include "base/tasks.h"
#include "support/fake_agents.h"
#include "support/fake_bot_api.h"
#include "support/recording_sink.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "telegram/pairing.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using telegram::MessageJob;
using telegram::TelegramClient;
using telegram::TelegramConfig;

namespace {

const std::string kToken = "4242:secret-token";
const std::string kCode = "0123456789abcdef0123456789abcdef";
const std::string kDisclaimer(telegram::TELEGRAM_DISCLAIMER);
const int64_t kNow = 1'800'000'000;

// Writes to files fail for the scope ("File too large"): saves fail, reads work.
struct FilesUnwritable {
  rlimit old{};
  FilesUnwritable() {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit none = old;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~FilesUnwritable() { ::setrlimit(RLIMIT_FSIZE, &old); }
};

// A temporary HOME, a fake Bot API, an App aimed at it with a manual clock,
// and a loop whose keep-awake calls and handed-on messages are recorded.
struct Rig {
  testenv::TempHome home;
  testenv::FakePath path;
  testenv::FakeBotApi api;
  testenv::RecordingSink sink;
  tasks::Clock clock = tasks::Clock::manual(std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
  std::unique_ptr<core::App> app;
  std::mutex m;
  std::vector<MessageJob> jobs;
  std::vector<size_t> sent_before_job;       // sendMessage calls made when each job was handed on
  std::vector<int64_t> offset_saved_at_job;  // the update offset on disk when each job was handed on
  std::vector<bool> keep_awake;
  std::unique_ptr<telegram::Poller> poller;
  std::string log;  // everything the loop wrote to standard error

  Rig() {
    core::Context ctx;
    ctx.telegram_api_base = api.base_url();
    ctx.telegram_idle_wait = 100ms;
    ctx.telegram_network_wait = 100ms;
    ctx.telegram_rejected_wait = 100ms;
    ctx.telegram_typing_interval = 50ms;
    ctx.clock = clock;
    app = std::make_unique<core::App>(ctx, sink);
    api.set_poll_hold(100ms);
    poller = std::move(*telegram::Poller::build(*app, hooks()));
  }
  ~Rig() {
    tasks::wait_idle(10s);
    EXPECT_EQ(log.find(kToken), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  }

  telegram::LoopHooks hooks() {
    telegram::LoopHooks h;
    h.keep_awake = [this](bool on) {
      std::lock_guard lk(m);
      keep_awake.push_back(on);
    };
    h.dispatch = [this](MessageJob job) {
      std::lock_guard lk(m);
      sent_before_job.push_back(api.calls("sendMessage").size());
      offset_saved_at_job.push_back(telegram::load_telegram_state().offset_for(job.token));
      jobs.push_back(std::move(job));
    };
    return h;
  }

  void configure(const std::string& token, std::vector<int64_t> clients = {}, const std::string& rule = "") {
    TelegramConfig c;
    c.bot_token = token;
    c.allowed_username = rule;
    for (auto id : clients) c.allowed_clients.push_back(TelegramClient{id, "u" + std::to_string(id), "", "then"});
    ASSERT_TRUE(telegram::save_telegram_config_to_disk(c));
  }
  std::chrono::milliseconds pass(bool capture = true) {
    if (capture) testing::internal::CaptureStderr();
    auto wait = poller->pass();
    if (capture) log += testing::internal::GetCapturedStderr();
    return wait;
  }
  std::vector<std::string> job_texts() {
    std::lock_guard lk(m);
    std::vector<std::string> out;
    for (auto& j : jobs) out.push_back(j.text);
    return out;
  }
  std::vector<int64_t> client_ids() {
    std::vector<int64_t> out;
    for (auto& c : telegram::load_telegram_config().allowed_clients) out.push_back(c.id);
    return out;
  }
  size_t keep_awake_calls() {
    std::lock_guard lk(m);
    return keep_awake.size();
  }
  int64_t now_secs() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  }
  fs::path config_file() const { return home.path() / ".zudozudevu" / "telegram.json"; }
};

// The offset the last getUpdates asked from.
std::string last_offset(const testenv::FakeBotApi& api) {
  auto polls = api.calls("getUpdates");
  if (polls.empty()) return "none";
  const std::string& q = polls.back().query;
  auto at = q.find("offset=");
  return q.substr(at + 7, q.find('&', at) - at - 7);
}

size_t lines_with(const std::string& log, const std::string& what) {
  size_t n = 0;
  for (size_t p = log.find(what); p != std::string::npos; p = log.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(TelegramLoop, IdleWithoutTokenOrSomeoneToServe) {
  Rig r;
  EXPECT_EQ(r.pass(), 100ms);
  r.configure(kToken);  // a token but no client, rule or code
  EXPECT_EQ(r.pass(), 100ms);
  r.configure("", {5}, "bob");  // clients and a rule but no token
  EXPECT_EQ(r.pass(), 100ms);
  EXPECT_TRUE(r.api.calls().empty());
  EXPECT_EQ(r.keep_awake, std::vector<bool>(3, false));
  r.configure(kToken, {}, " ");  // a rule of blanks counts as set
  EXPECT_EQ(r.pass(), 0ms);
  ASSERT_FALSE(r.keep_awake.empty());
  EXPECT_EQ(r.keep_awake.back(), true);
  EXPECT_EQ(r.api.calls("getUpdates").size(), 1u);
  EXPECT_EQ(r.log, "");
}

// A telegram.json that cannot be read leaves the bot off, and the log says why
// once (never with what the file holds), not on every pass.
TEST(TelegramLoop, DamagedConfigIsLoggedOnceWhileItLasts) {
  Rig r;
  r.configure(kToken, {5});
  { std::ofstream(r.config_file()) << "{\"botToken\": \"" << kToken << "\", "; }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.pass(), 100ms);
  EXPECT_TRUE(r.api.calls().empty());
  EXPECT_EQ(lines_with(r.log, "telegram.json cannot be read"), 1u) << r.log;
  fs::remove(r.config_file());
  r.pass();
  { std::ofstream(r.config_file()) << "[]"; }
  r.pass();
  EXPECT_EQ(lines_with(r.log, "telegram.json cannot be read"), 2u) << r.log;
}

// The page's pairing command needs no signal: the loop notices the code within
// one idle wait, and goes idle again once the code has expired.
TEST(TelegramLoop, PendingCodeStartsPollingWithinOneIdleWait) {
  Rig r;
  r.configure(kToken);
  telegram::telegram_loop(*r.app, r.hooks());
  auto idle_after = [&](size_t passes) { return r.keep_awake_calls() >= passes && r.clock.pausing() == 1; };
  ASSERT_TRUE(testenv::wait_until([&] { return idle_after(1); }));
  EXPECT_TRUE(r.api.calls().empty());
  telegram::set_pending_pairing_code(*r.app, kCode);
  r.clock.advance(100ms);  // one idle wait
  ASSERT_TRUE(r.api.wait_calls("getUpdates", 1));
  r.clock.advance(600s);  // the code expires; the poll in flight ends, and the loop is idle again
  ASSERT_TRUE(testenv::wait_until([&] {
    std::lock_guard lk(r.m);
    return !r.keep_awake.back() && r.clock.pausing() == 1;
  }));
  size_t polls = r.api.calls("getUpdates").size();
  size_t passes = r.keep_awake_calls();
  r.clock.advance(100ms);
  ASSERT_TRUE(testenv::wait_until([&] { return idle_after(passes + 1); }));
  EXPECT_EQ(r.api.calls("getUpdates").size(), polls);
  r.app->state<telegram::BridgeState>().stop();
  std::lock_guard lk(r.m);
  ASSERT_FALSE(r.keep_awake.empty());
  EXPECT_EQ(r.keep_awake.front(), false);
  EXPECT_NE(std::find(r.keep_awake.begin(), r.keep_awake.end(), true), r.keep_awake.end());
}

TEST(TelegramLoop, StrangerWithTheCodeIsPaired) {
  Rig r;
  r.configure(kToken, {}, "somebody");
  telegram::set_pending_pairing_code(*r.app, kCode);
  r.api.queue_text(55, 55, "  /start   " + kCode + " ", kNow, "stan", "Stan");
  EXPECT_EQ(r.pass(), 0ms);
  EXPECT_EQ(r.api.sent_texts(), (std::vector<std::string>{telegram::pairing_confirmation()}));
  auto paired = r.sink.named("telegram-paired");
  ASSERT_EQ(paired.size(), 1u);
  EXPECT_EQ(paired[0].payload, ojson(55));
  TelegramConfig c = telegram::load_telegram_config();
  ASSERT_EQ(c.allowed_clients.size(), 1u);
  EXPECT_EQ(c.allowed_clients[0].id, 55);
  EXPECT_EQ(c.allowed_clients[0].username, "stan");
  EXPECT_EQ(c.allowed_clients[0].first_name, "Stan");
  EXPECT_EQ(c.allowed_username, "");
  EXPECT_TRUE(r.job_texts().empty());  // the pairing message itself is no prompt
  EXPECT_FALSE(telegram::is_pairing_pending(*r.app));

  // The same code again is an ordinary message; the confirmation carried the
  // disclaimer, so none goes out now.
  r.api.queue_text(55, 55, "/start " + kCode, kNow, "stan", "Stan");
  r.api.queue_text(55, 55, "hello", kNow, "stan", "Stan");
  r.pass();
  EXPECT_EQ(r.job_texts(), (std::vector<std::string>{"/start " + kCode, "hello"}));
  EXPECT_EQ(r.api.sent_texts().size(), 1u);
  EXPECT_EQ(r.sink.named("telegram-paired").size(), 1u);
}

TEST(TelegramLoop, StrangerWithoutTheCodeIsDropped) {
  Rig r;
  r.configure(kToken, {5}, "alice");
  telegram::set_pending_pairing_code(*r.app, kCode);
  std::string before = testenv::read(r.config_file());
  r.api.queue_text(66, 66, "/start ffffffffffffffffffffffffffffffff", kNow, "bad\"guy");
  r.api.queue_text(67, 67, "hi", kNow);
  r.pass();
  EXPECT_EQ(r.log,
            "[telegram] DROPPED message from user_id=66 username=\"bad\\\"guy\"\n"
            "[telegram] DROPPED message from user_id=67 username=\"\"\n");
  EXPECT_TRUE(r.api.calls("sendMessage").empty());
  EXPECT_TRUE(r.job_texts().empty());
  EXPECT_EQ(testenv::read(r.config_file()), before);
  EXPECT_TRUE(telegram::is_pairing_pending(*r.app));
}

TEST(TelegramLoop, RuleAdmitsOneSenderOnce) {
  Rig r;
  r.configure(kToken, {}, " @@Bob ");
  r.api.queue_text(77, -300, "hi there", kNow, "bob", "Bob");
  r.api.queue_text(78, -300, "me too", kNow, "BOB", "Other");
  r.pass();
  EXPECT_EQ(r.client_ids(), (std::vector<int64_t>{77}));
  EXPECT_EQ(telegram::load_telegram_config().allowed_username, "");
  EXPECT_EQ(r.job_texts(), (std::vector<std::string>{"hi there"}));
  EXPECT_EQ(r.api.sent_texts(), (std::vector<std::string>{kDisclaimer}));
  auto sent = r.api.calls("sendMessage");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body.find(R"({"chat_id":-300,)"), 0u);
  EXPECT_EQ(lines_with(r.log, "DROPPED message from user_id=78"), 1u);
  std::lock_guard lk(r.m);
  ASSERT_EQ(r.jobs.size(), 1u);
  EXPECT_EQ(r.jobs[0].token, kToken);
  EXPECT_EQ(r.jobs[0].chat_id, -300);
  EXPECT_EQ(r.jobs[0].default_backend, "claude");
}

TEST(TelegramLoop, NonTextRefreshesTheSenderAndSendsNothing) {
  Rig r;
  r.configure(kToken, {5});
  r.api.queue_update({{"update_id", 1},
                      {"message",
                       {{"from", {{"id", 5}, {"username", "newname"}, {"first_name", "Five"}}},
                        {"chat", {{"id", 5}}},
                        {"date", kNow},
                        {"photo", json::array()}}}});
  r.api.queue_text(5, 5, " \n\t", kNow, "newname", "Five");
  r.pass();
  EXPECT_TRUE(r.api.calls("sendMessage").empty());
  EXPECT_TRUE(r.job_texts().empty());
  auto c = telegram::load_telegram_config();
  ASSERT_EQ(c.allowed_clients.size(), 1u);
  EXPECT_EQ(c.allowed_clients[0], (TelegramClient{5, "newname", "Five", "then"}));
}

TEST(TelegramLoop, OneDisclaimerPerTokenBeforeTheFirstTask) {
  Rig r;
  r.configure(kToken, {5});
  r.api.queue_text(5, 5, "first", kNow);
  r.api.queue_text(5, 5, "second", kNow);
  r.pass();
  EXPECT_EQ(r.api.sent_texts(), (std::vector<std::string>{kDisclaimer}));
  EXPECT_EQ(r.job_texts(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(r.sent_before_job, (std::vector<size_t>{1, 1}));

  r.pass();  // confirms them (the fake keeps one queue for every bot)

  // A new token (another bot) gets it again, and polls from an offset of its own:
  // the old bot's would confirm away the new one's updates unseen.
  r.configure("9999:other-secret", {5});
  r.api.set_next_update_id(7);
  r.api.queue_text(5, 5, "third", kNow);
  r.pass();
  EXPECT_EQ(r.api.sent_texts(), (std::vector<std::string>{kDisclaimer, kDisclaimer}));
  auto sent = r.api.calls("sendMessage");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].token, "9999:other-secret");
  auto polls = r.api.calls("getUpdates");
  ASSERT_FALSE(polls.empty());
  EXPECT_EQ(polls.back().token, "9999:other-secret");
  EXPECT_EQ(last_offset(r.api), "0");
  EXPECT_EQ(r.job_texts(), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(r.log.find("other-secret"), std::string::npos);
}

// A telegram_state.json that cannot be read is never saved over, so the record
// of the disclaimer cannot be kept there: it still goes out once per token, for
// a pairing's confirmation as for a first message, not with every message.
TEST(TelegramLoop, OneDisclaimerWhileTheStateFileIsDamaged) {
  for (bool paired_here : {false, true}) {
    SCOPED_TRACE(paired_here ? "paired in this run" : "paired before");
    Rig r;
    const fs::path state = r.home.path() / ".zudozudevu" / "telegram_state.json";
    fs::create_directories(state.parent_path());
    { std::ofstream(state) << "{not json"; }
    if (paired_here) {
      r.configure(kToken);
      telegram::set_pending_pairing_code(*r.app, kCode);
      r.api.queue_text(5, 5, "/start " + kCode, kNow);
      r.pass();
    } else {
      r.configure(kToken, {5});
    }
    for (std::string text : {"first", "second", "third"}) {
      r.api.queue_text(5, 5, text, kNow);
      r.pass();
    }
    EXPECT_EQ(r.job_texts(), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(r.api.sent_texts(),
              (std::vector<std::string>{paired_here ? telegram::pairing_confirmation() : kDisclaimer}));
    std::ifstream in(state);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{not json");
  }
}

// A client revoked, or a rule cleared, while the poll waits does not get in
// with a message that the poll then brings.
TEST(TelegramLoop, ChangesMadeDuringThePollDecide) {
  Rig r;
  r.configure(kToken, {88, 89}, "carol");
  r.api.set_poll_hold(3s);
  std::thread page([&] {
    ASSERT_TRUE(r.api.wait_calls("getUpdates", 1));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(telegram::update_telegram_config([](TelegramConfig& c) {
      std::erase_if(c.allowed_clients, [](auto& k) { return k.id == 88; });
      c.allowed_username.clear();
      return true;
    }));
    // The three arrive together, in the poll that was waiting during the change.
    r.api.pause_delivery(true);
    r.api.queue_text(88, 88, "still me", kNow, "u88");
    r.api.queue_text(90, 90, "I am carol", kNow, "carol");
    r.api.queue_text(89, 89, "hello", kNow, "u89");
    r.api.pause_delivery(false);
  });
  r.pass();
  page.join();
  EXPECT_EQ(r.client_ids(), (std::vector<int64_t>{89}));
  EXPECT_EQ(r.job_texts(), (std::vector<std::string>{"hello"}));
  EXPECT_EQ(lines_with(r.log, "DROPPED"), 2u);
}

TEST(TelegramLoop, StaleAndMalformedUpdatesAreSkippedAndConfirmed) {
  Rig r;
  r.configure(kToken, {5});
  r.api.set_next_update_id(20);
  r.api.queue_update({{"update_id", 19}, {"edited_message", {{"text", "x"}}}});
  r.api.queue_text(5, 5, "old", kNow - 300);
  r.api.queue_text(5, 5, "exactly 120", kNow - 120);
  r.api.queue_text(5, 5, "121", kNow - 121);
  r.api.queue_text(5, 5, "from the future", kNow + 50);
  r.api.queue_update({{"update_id", 25}, {"message", {{"from", {{"id", 5}}}, {"date", kNow}, {"text", "no chat"}}}});
  r.api.queue_update({{"update_id", 26},
                      {"message", {{"from", {{"id", "5"}}}, {"chat", {{"id", 5}}}, {"date", kNow}, {"text", "id"}}}});
  r.api.queue_update({{"update_id", 27},
                      {"message", {{"from", {{"id", 5}}}, {"chat", {{"id", 5.5}}}, {"date", kNow}, {"text", "5.5"}}}});
  r.pass();
  EXPECT_EQ(r.job_texts(), (std::vector<std::string>{"exactly 120", "from the future"}));
  EXPECT_EQ(r.log,
            "[telegram] skipped stale message (age 300s, > 120s)\n"
            "[telegram] skipped stale message (age 121s, > 120s)\n");
  EXPECT_EQ(r.poller->offset(), 28);
  r.pass();
  auto polls = r.api.calls("getUpdates");
  ASSERT_FALSE(polls.empty());
  EXPECT_NE(polls.back().query.find("offset=28&"), std::string::npos);
  EXPECT_EQ(r.job_texts().size(), 2u);
}

// The offset outlives the process: a restart does not run a handled message
// through an agent again, even within the stale-message window.
TEST(TelegramLoop, RestartDoesNotHandleAMessageTwice) {
  Rig r;
  r.configure(kToken, {5});
  r.api.queue_text(5, 5, "once", kNow);
  r.api.queue_text(5, 5, "twice", kNow);
  r.pass();
  ASSERT_EQ(r.job_texts().size(), 2u);
  // Saved before the batch is handed on: a crash while its first message runs
  // cannot bring either back.
  EXPECT_EQ(r.offset_saved_at_job, (std::vector<int64_t>{1002, 1002}));

  testenv::RecordingSink sink2;
  core::App second(r.app->ctx(), sink2);
  auto poller = std::move(*telegram::Poller::build(second, r.hooks()));
  poller->pass();
  EXPECT_EQ(r.job_texts().size(), 2u);
  EXPECT_EQ(last_offset(r.api), "1002");
}

// Telegram numbers the first update after a quiet week at random, possibly below
// the offset; an update is confirmed (gone) once a poll asks from above it. An
// offset older than a day is not used, so the bot still hears it: after a
// restart, and in a loop that ran all week.
TEST(TelegramLoop, AnswersAfterAQuietWeek) {
  Rig r;
  r.configure(kToken, {5});
  r.api.set_next_update_id(8999);
  r.api.queue_text(5, 5, "before", kNow);
  r.pass();
  EXPECT_EQ(last_offset(r.api), "0");
  r.pass();
  EXPECT_EQ(last_offset(r.api), "9000");

  // A day less a second later a restart still asks from the saved offset.
  r.clock.advance(std::chrono::hours(24) - 1s);
  testenv::RecordingSink sink2;
  core::App second(r.app->ctx(), sink2);
  auto restarted = std::move(*telegram::Poller::build(second, r.hooks()));
  restarted->pass();
  EXPECT_EQ(last_offset(r.api), "9000");

  // A quiet week, then a restart: the next update is numbered 120.
  r.clock.advance(std::chrono::hours(24 * 7));
  r.api.set_next_update_id(120);
  r.api.queue_text(5, 5, "after a week", r.now_secs());
  core::App third(r.app->ctx(), sink2);
  auto poller = std::move(*telegram::Poller::build(third, r.hooks()));
  poller->pass();
  EXPECT_EQ(r.job_texts(), (std::vector<std::string>{"before", "after a week"}));
  EXPECT_EQ(poller->offset(), 121);
  poller->pass();  // confirms 120

  // Another quiet week, the same loop running all along.
  r.clock.advance(std::chrono::hours(24 * 8));
  r.api.set_next_update_id(7);
  r.api.queue_text(5, 5, "and again", r.now_secs());
  poller->pass();
  EXPECT_EQ(last_offset(r.api), "0");
  EXPECT_EQ(r.job_texts(), (std::vector<std::string>{"before", "after a week", "and again"}));
}

// A server that sends an update again (or twice in one batch) does not get it
// run twice; one that breaks in processing does not stop those behind it.
TEST(TelegramLoop, EachUpdateRunsOnceAndAloneItCannotStopTheBatch) {
  Rig r;
  r.configure(kToken, {5});
  r.api.queue_text(5, 5, "once", kNow);
  r.pass();
  ASSERT_EQ(r.poller->offset(), 1001);
  auto update = [](int64_t id, const std::string& text) {
    return json{{"update_id", id},
                {"message", {{"from", {{"id", 5}}}, {"chat", {{"id", 5}}}, {"date", kNow}, {"text", text}}}};
  };
  json again = json::array({update(1000, "once"), update(1001, "new"), update(1001, "new"), update(999, "older")});
  r.api.script("getUpdates", 200, json{{"ok", true}, {"result", again}}.dump());
  r.pass();
  EXPECT_EQ(r.job_texts(), (std::vector<std::string>{"once", "new"}));
  EXPECT_EQ(r.log,
            "[telegram] skipped update 1000: handled before\n"
            "[telegram] skipped update 1001: handled before\n"
            "[telegram] skipped update 999: handled before\n");

  // An escaped lone surrogate, and a message whose handing on fails.
  r.log.clear();
  telegram::LoopHooks hooks = r.hooks();
  hooks.dispatch = [inner = hooks.dispatch](MessageJob job) {
    if (job.text == "boom") throw std::runtime_error("it broke");
    inner(std::move(job));
  };
  r.poller = std::move(*telegram::Poller::build(*r.app, hooks));
  r.api.script("getUpdates", 200,
               R"({"ok":true,"result":[)" + update(1002, "boom").dump() + "," +
                   R"({"update_id":1003,"message":{"from":{"id":5},"chat":{"id":5},"date":)" + std::to_string(kNow) +
                   R"(,"text":"half \ud83d"}},)" + update(1004, "last").dump() + "]}");
  r.pass();
  EXPECT_EQ(r.job_texts(), (std::vector<std::string>{"once", "new", "half \xEF\xBF\xBD", "last"}));
  EXPECT_EQ(r.log, "[telegram] skipped update 1002: it broke\n");
  EXPECT_EQ(r.poller->offset(), 1005);
}

TEST(TelegramLoop, FailedPairingSaveIsNotASuccess) {
  Rig r;
  r.configure(kToken);
  telegram::set_pending_pairing_code(*r.app, kCode);
  r.api.queue_text(55, 55, "/start " + kCode, kNow, "stan");
  {
    FilesUnwritable full;
    r.pass(false);  // standard error cannot be captured into a file now
  }
  auto texts = r.api.sent_texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "\xE2\x9A\xA0\xEF\xB8\x8F Pairing failed: write telegram.json: File too large (os error 27)");
  EXPECT_TRUE(r.sink.named("telegram-paired").empty());
  EXPECT_TRUE(r.client_ids().empty());
  EXPECT_TRUE(telegram::is_pairing_pending(*r.app));

  // The code still pairs once the file can be written.
  r.api.queue_text(55, 55, "/start " + kCode, kNow, "stan");
  r.pass();
  EXPECT_EQ(r.sink.named("telegram-paired").size(), 1u);
  EXPECT_EQ(r.client_ids(), (std::vector<int64_t>{55}));
}

TEST(TelegramLoop, RuleIsNotSpentWhenItCannotBeSaved) {
  Rig r;
  r.configure(kToken, {}, "bob");
  r.api.queue_text(77, 77, "hi", kNow, "bob");
  {
    FilesUnwritable full;
    r.pass(false);
  }
  EXPECT_TRUE(r.job_texts().empty());
  EXPECT_TRUE(r.api.calls("sendMessage").empty());
  EXPECT_EQ(telegram::load_telegram_config().allowed_username, "bob");
}

TEST(TelegramLoop, FailedPollsWaitAndNeverLogTheToken) {
  Rig r;
  r.configure(kToken, {5});
  r.api.script("getUpdates", 401, R"({"ok":false,"error_code":401,"description":"Unauthorized for )" + kToken + "\"}");
  r.api.script("getUpdates", 502, "<html>bad gateway</html>");
  EXPECT_EQ(r.pass(), 100ms);
  EXPECT_EQ(r.pass(), 100ms);
  EXPECT_EQ(r.log,
            "[telegram] getUpdates rejected: Unauthorized for ***\n"
            "[telegram] getUpdates rejected: unknown\n");

  r.app->mutable_ctx().telegram_api_base = "http://127.0.0.1:" + std::to_string(testenv::closed_port());
  auto offline = std::move(*telegram::Poller::build(*r.app, r.hooks()));
  testing::internal::CaptureStderr();
  EXPECT_EQ(offline->pass(), 100ms);
  std::string log = testing::internal::GetCapturedStderr();
  r.log += log;
  EXPECT_TRUE(log.starts_with("[telegram] getUpdates network err: ")) << log;
  EXPECT_EQ(lines_with(log, "\n"), 1u);
}

// The whole way: pairing, a prompt through a fake agent, a command.
TEST(TelegramLoop, PairThenTalkThroughTheRealHandler) {
  Rig r;
  r.configure(kToken);
  telegram::set_pending_pairing_code(*r.app, kCode);
  telegram::LoopHooks hooks;
  hooks.keep_awake = [](bool) {};
  telegram::telegram_loop(*r.app, hooks);
  r.api.queue_text(55, 55, "/start " + kCode, kNow, "stan");
  ASSERT_TRUE(r.api.wait_calls("sendMessage", 1));
  r.api.queue_text(55, 55, "hello", kNow, "stan");
  ASSERT_TRUE(r.api.wait_calls("sendMessage", 2));
  r.api.queue_text(55, 55, "/new", kNow, "stan");
  ASSERT_TRUE(r.api.wait_calls("sendMessage", 3));
  r.app->state<telegram::BridgeState>().stop();
  tasks::wait_idle(10s);
  EXPECT_EQ(r.api.sent_texts(), (std::vector<std::string>{telegram::pairing_confirmation(), "Hello from claude",
                                                          "\xF0\x9F\x86\x95 Started a fresh conversation."}));
  std::vector<std::string> events;
  for (auto& e : r.sink.events()) events.push_back(e.name + " " + e.payload.dump());
  EXPECT_EQ(events, (std::vector<std::string>{"telegram-paired 55",
                                              R"(telegram-event {"chat_id":55,"text":"hello","type":"received"})",
                                              R"(telegram-event {"chat_id":55,"type":"replied"})"}));
}
