/*
 * Drives the bridge between the page and the application: text enters through on_message, is
 * checked for the token and its shape, reaches a command, and the answer leaves in a script that
 * calls `window.__zz_receive`. Fixture joins a bridge to a recording host, a wake-up counter and a
 * list of evaluated scripts. Command tests use send, which waits for background tasks and then
 * empties the queue; batching tests call event, answer and flush directly. A wake-up only asks for
 * a flush, so deliveries stay queued until flush or take_script runs. The remaining tests cover
 * opener addresses, the sink that feeds listeners and the page, and the token script.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include "base/process.h"
#include "base/tasks.h"
#include "shell/builtins.h"
#include "support/recording_sink.h"
#include "support/test_env.h"

using namespace std::chrono_literals;

namespace {

// Writes down each call in order in place of acting on a window, so a test can tell which requests
// got past the checks in front of the host.
struct FakeHost : builtins::Host {
  std::vector<std::string> calls;
  // std::to_string prints six decimals, so 1.25 gives `1.250000`, cut to `1.25`, and 0.5 gives
  // `0.50`.
  void set_zoom(double f) override { calls.push_back("zoom:" + std::to_string(f).substr(0, 4)); }
  void toggle_maximize() override { calls.push_back("toggle_maximize"); }
  void start_dragging() override { calls.push_back("start_dragging"); }
  void restart() override { calls.push_back("restart"); }
  bool updater(core::App&, const std::string& command, core::Resolver resolve) override {
    calls.push_back("updater:" + command);
    // Resolved before returning, so the page gets its null answer within the same send.
    resolve(nullptr);
    return true;
  }
};

// The bridge is declared last because it refers to the application and host and its callbacks use
// the counter and the script list. It is therefore built after them and destroyed before them.
struct Fixture {
  testenv::RecordingSink sink;
  core::App application{core::Context{}, sink};
  FakeHost host;
  // Atomic, so the count holds even if a wake-up comes from a task's thread.
  std::atomic<int> wakes{0};
  std::vector<std::string> scripts;
  // The first callback only counts and does not flush, which leaves the time of delivery to the
  // test. No timer or clock is passed here, so events in this fixture are not held back for
  // pacing.
  bridge::Bridge b{
      application, host, "tok3n", {[this] { ++wakes; }, [this](const std::string& s) { scripts.push_back(s); }}};

  // Leaving out `token` gives the right one, std::nullopt omits the `t` member, and an empty
  // string sends it empty.
  std::string msg(json id, std::string cmd, json args = json::object(), std::optional<std::string> token = "tok3n") {
    json m = {{"id", id}, {"cmd", cmd}, {"args", args}};
    if (token) m["t"] = *token;
    return m.dump();
  }
  // Sends one message and returns the deliveries it caused, as JSON.
  std::vector<json> send(const std::string& body) {
    b.on_message(body);
    // A command may finish on a background task; reading the queue earlier could miss its answer.
    EXPECT_TRUE(tasks::wait_idle(10s));
    return take();
  }
  // Takes what is queued without evaluating it, so `scripts` does not grow. An empty script means
  // that nothing was waiting.
  std::vector<json> take() {
    std::string s = b.take_script();
    if (s.empty()) return {};
    // The opening text is 21 characters long and the call ends with two more, so what lies between
    // is the JSON array of deliveries. The search runs from the end because the script can name
    // the function earlier too.
    auto open = s.rfind("(window.__zz_receive,");
    auto arr = json::parse(s.substr(open + 21, s.size() - open - 21 - 2));
    return arr.get<std::vector<json>>();
  }
};

// The shape of a delivered answer: the payload is under `value` on success and under `error` on
// failure.
json answer(json id, bool ok, json v) {
  return ok ? json{{"id", id}, {"ok", true}, {"value", v}} : json{{"id", id}, {"ok", false}, {"error", v}};
}

}  // namespace

TEST(Bridge, MessagesWithoutTheTokenAreDropped) {
  Fixture f;
  // The token is wrong, absent, empty, a number, or in an array and not under `t`. The case with
  // half a surrogate pair is broken JSON and carries a wrong token, so it gets no reply, while the
  // same fault with the right token is answered in the next test.
  std::string cases[] = {
      f.msg(1, "consent_version", json::object(), "wrong"),
      f.msg(1, "consent_version", json::object(), std::nullopt),
      f.msg(1, "consent_version", json::object(), ""),
      R"({"t":5,"id":1,"cmd":"consent_version"})",
      R"({"t":"wrong","id":1,"cmd":"x\ud83d"})",
      R"(["tok3n",1,"consent_version"])",
      "not json",
      R"({"t":"tok3n","id":1,"cmd":"consent_version")",  // cut short: nothing can be read
      "",
  };
  for (auto& c : cases) EXPECT_TRUE(f.send(c).empty()) << c;
  EXPECT_EQ(f.b.dropped(), std::size(cases));
  // A dropped message queues nothing, so the page is not even woken.
  EXPECT_EQ(f.wakes, 0);
}

TEST(Bridge, MalformedMessagesOfTheAppDocumentAreAnswered) {
  // save_settings is among the commands below; the temporary home keeps it off real settings and
  // lets the last check prove that nothing was written.
  testenv::TempHome home;
  Fixture f;
  struct Case {
    std::string body;
    json want;
  } cases[] = {
      {R"({"t":"tok3n","id":1})", "invalid request: the command name is missing or not a string"},
      {R"({"t":"tok3n","id":2,"cmd":7})", "invalid request: the command name is missing or not a string"},
      {R"({"t":"tok3n","id":3,"cmd":""})", "invalid request: the command name is missing or not a string"},
      {R"({"t":"tok3n","id":4,"cmd":"consent_version","args":[1]})",
       "invalid request for command `consent_version`: the arguments are not an object"},
      {R"({"t":"tok3n","id":5,"cmd":"plugin:app|version","args":"x"})",
       "invalid request for command `plugin:app|version`: the arguments are not an object"},
      // What JSON.stringify writes for a string holding half of a surrogate pair.
      {R"({"t":"tok3n","id":6,"cmd":"save_settings","args":{"settings":{"theme":"\ud83d"}}})",
       "invalid request for command `save_settings`: the message is not valid JSON (it holds a lone UTF-16 "
       "surrogate)"},
      {R"({"t":"tok3n","id":"\udc00x","cmd":"consent_version"})",
       "invalid request for command `consent_version`: the message is not valid JSON (it holds a lone UTF-16 "
       "surrogate)"},
  };
  for (auto& c : cases) {
    auto got = f.send(c.body);
    ASSERT_EQ(got.size(), 1u) << c.body;
    EXPECT_EQ(got[0]["ok"], false) << c.body;
    // The id is not compared, since in the last case it holds half a surrogate pair itself and
    // could not come back as sent.
    EXPECT_EQ(got[0]["error"], c.want) << c.body;
  }
  // The two escapes form one character. The command takes no argument `x`, and the extra member
  // does no harm.
  EXPECT_EQ(f.send(R"({"t":"tok3n","id":7,"cmd":"consent_version","args":{"x":"\ud83d\ude00"}})"),
            std::vector{answer(7, true, "1.5")})
      << "a whole surrogate pair is text like any other";
  EXPECT_EQ(f.b.dropped(), 0u);
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".zudozudevu/settings.json"));
}

// Every built-in, given each kind of malformed argument object: the call is
// answered (with an error or its result) and the process goes on.
TEST(Bridge, NoArgumentEndsABuiltin) {
  testenv::TempDir dir;
  // The opener found on this PATH is the fake, which would write to the log named below. A missing
  // log at the end therefore proves that it was not started.
  testenv::ScopedEnv path("PATH", testenv::fakes_dir().string() + ":/usr/bin:/bin");
  testenv::ScopedEnv log("FAKE_OPENER_LOG", (dir.path() / "opened").string());
  Fixture f;
  // `url` and `value` are given as null, as the wrong type, and as extremes: 1e308 is far above
  // the zoom limit, and 100000 letters are neither a URL nor within the length limit.
  const json hostile[] = {json::object(),
                          {{"url", nullptr}, {"value", nullptr}},
                          {{"url", 5}, {"value", "5"}},
                          {{"url", json::array({"https://a.example"})}, {"value", json::array()}},
                          {{"url", json::object()}, {"value", json::object()}},
                          {{"url", true}, {"value", 1e308}},
                          {{"url", std::string(100000, 'x')}, {"value", -0.0}}};
  int id = 0;
  // Walks the program's own list of built-ins, so a newly added one is tested without a change
  // here.
  for (auto& [name, keys] : builtins::commands()) {
    if (name == "plugin:process|restart") continue;  // replaces the process; never answers
    for (auto& args : hostile) {
      // A new id for each call, so a late answer to an earlier call cannot pass for this one.
      ++id;
      auto got = f.send(f.msg(id, name, args));
      ASSERT_EQ(got.size(), 1u) << name << " " << args.dump().substr(0, 80);
      EXPECT_EQ(got[0]["id"], id);
      // Refused for what it was given, not for a fault of its own.
      if (got[0]["ok"] == false) EXPECT_FALSE(got[0]["error"].get<std::string>().contains("failed")) << got[0];
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "opened")) << "nothing reached the opener";
}

TEST(Bridge, CommandsAnswerThroughTheDispatcher) {
  testenv::TempHome home;
  Fixture f;
  EXPECT_EQ(f.send(f.msg(1, "consent_version")), std::vector{answer(1, true, "1.5")});
  // An id can be a number or a string and returns as the same type. An unknown command is an error
  // answer, not a drop, because the token was right.
  EXPECT_EQ(f.send(f.msg("a", "nope")), std::vector{answer("a", false, "Command nope not found")});
  // Missing or null args count as an empty object.
  EXPECT_EQ(f.send(R"({"t":"tok3n","id":3,"cmd":"consent_version","args":null})"), std::vector{answer(3, true, "1.5")});
  EXPECT_EQ(f.send(R"({"t":"tok3n","id":4,"cmd":"consent_version"})"), std::vector{answer(4, true, "1.5")});
  EXPECT_EQ(f.b.dropped(), 0u);
}

TEST(Bridge, DeeplyNestedMessagesAreRefusedBeforeAnythingCopiesThem) {
  testenv::TempHome home;
  Fixture f;
  const size_t depth = 150000;  // a few hundred KB; copying it recursively overflows the stack
  // Wraps `inner` in `depth` arrays: 150000 opening and as many closing brackets, 300000 bytes,
  // against a limit of 256 levels.
  auto deep = [&](const std::string& inner) { return std::string(depth, '[') + inner + std::string(depth, ']'); };
  // The message is joined as text so that the test does not hold such a deep value in a json
  // object, where copying or dumping it would recurse just as deeply.
  auto with_args = [](int id, const std::string& cmd, const std::string& args) {
    return R"({"t":"tok3n","id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}";
  };
  EXPECT_EQ(
      f.send(with_args(1, "save_settings", R"({"settings":{"experimental":{"x":)" + deep("1") + "}}}")),
      std::vector{answer(1, false, "invalid request for command `save_settings`: nested deeper than 256 levels")});
  EXPECT_EQ(
      f.send(with_args(2, "plugin:app|version", "{\"x\":" + deep("{}") + "}")),
      std::vector{answer(2, false, "invalid request for command `plugin:app|version`: nested deeper than 256 levels")});
  // Without the token or as a bare array it is dropped like any stranger's message.
  EXPECT_TRUE(f.send(R"({"t":"wrong","id":3,"cmd":"consent_version","args":)" + deep("") + "}").empty());
  EXPECT_TRUE(f.send(deep("")).empty());
  // The two messages without a valid token. The two refusals above were answered and do not count
  // as dropped.
  EXPECT_EQ(f.b.dropped(), 2u);
  // An ordinary call still works after the refused ones, so they left the bridge usable.
  EXPECT_EQ(f.send(f.msg(5, "consent_version")), std::vector{answer(5, true, "1.5")});
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".zudozudevu/settings.json"));
}

TEST(Bridge, BuiltinsGoThroughThePermissionSet) {
  Fixture f;
  // Three refusals have different texts: a command outside the permission set is `not allowed by
  // ACL`, a permitted one that is not built in is `not found`, and a bad value is `invalid args`
  // with the argument's name.
  struct Case {
    std::string cmd;
    json args, want;
    bool ok;
  } cases[] = {
      {"plugin:window|close", json::object(), "Command plugin:window|close not allowed by ACL", false},
      {"plugin:process|exit", json::object(), "Command plugin:process|exit not allowed by ACL", false},
      {"plugin:autostart|enable", json::object(), "Command plugin:autostart|enable not allowed by ACL", false},
      {"plugin:app|version", json::object(), "1.1.30", true},
      {"plugin:app|name", json::object(), "ZudoZudevu", true},
      {"plugin:notification|is_permission_granted", json::object(), true, true},
      {"plugin:notification|request_permission", json::object(), "granted", true},
      {"plugin:webview|set_webview_zoom", {{"value", 1.25}}, nullptr, true},
      {"plugin:webview|set_webview_zoom",
       {{"value", "big"}},
       "invalid args `value` for command `plugin:webview|set_webview_zoom`: invalid type: string \"big\", expected f64",
       false},
      {"plugin:webview|set_webview_zoom", {{"value", 0.5}}, nullptr, true},
      {"plugin:webview|set_webview_zoom", {{"value", 2.5}}, nullptr, true},
      {"plugin:webview|set_webview_zoom",
       {{"value", -1}},
       "invalid args `value` for command `plugin:webview|set_webview_zoom`: zoom factor must be a number from 0.5 to "
       "2.5",
       false},
      {"plugin:webview|set_webview_zoom",
       {{"value", 1e308}},
       "invalid args `value` for command `plugin:webview|set_webview_zoom`: zoom factor must be a number from 0.5 to "
       "2.5",
       false},
      {"plugin:webview|set_webview_zoom",
       {{"value", 0.0001}},
       "invalid args `value` for command `plugin:webview|set_webview_zoom`: zoom factor must be a number from 0.5 to "
       "2.5",
       false},
      {"plugin:window|start_dragging", json::object(), nullptr, true},
      {"plugin:window|internal_toggle_maximize", json::object(), nullptr, true},
      {"plugin:path|join", json::object(), "Command plugin:path|join not found", false},  // allowed, not built here
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, "Not allowed to open url file:///etc/passwd", false},
      {"plugin:updater|check", json::object(), nullptr, true},  // answered by the update subsystem via the host
  };
  int id = 0;
  for (auto& c : cases) {
    ++id;
    EXPECT_EQ(f.send(f.msg(id, c.cmd, c.args)), std::vector{answer(id, c.ok, c.want)}) << c.cmd;
  }
  // Of the seven zoom requests only three reached the host, so both limits, 0.5 and 2.5, are
  // allowed and the others were stopped earlier.
  EXPECT_EQ(f.host.calls, (std::vector<std::string>{"zoom:1.25", "zoom:0.50", "zoom:2.50", "start_dragging",
                                                    "toggle_maximize", "updater:check"}));

  // A restart never answers: the process is replaced.
  EXPECT_TRUE(f.send(f.msg(99, "plugin:process|restart")).empty());
  // Calling back() on an empty vector is undefined, so the test must end here if nothing was
  // recorded.
  ASSERT_FALSE(f.host.calls.empty());
  EXPECT_EQ(f.host.calls.back(), "restart");
}

TEST(Bridge, OpenUrlUsesTheSystemOpener) {
  testenv::TempDir dir;
  std::string log = (dir.path() / "opened").string();
  // Puts the fake opener ahead of a real one, so no browser or mail program is started.
  testenv::ScopedEnv path("PATH", testenv::fakes_dir().string() + ":/usr/bin:/bin");
  testenv::ScopedEnv logenv("FAKE_OPENER_LOG", log);
  Fixture f;
  EXPECT_EQ(f.send(f.msg(1, "plugin:opener|open_url", {{"url", "https://example.com/a%20b?q=1#x"}})),
            std::vector{answer(1, true, nullptr)});
  EXPECT_EQ(f.send(f.msg(2, "plugin:opener|open_url", {{"url", "mailto:x@example.com"}})),
            std::vector{answer(2, true, nullptr)});
  // A leading dash would look like an option to the opener. The address is refused before the
  // opener starts, which is why the log below holds two lines and not three.
  EXPECT_EQ(f.send(f.msg(3, "plugin:opener|open_url", {{"url", "-https://x"}})),
            std::vector{answer(3, false, "Not allowed to open url -https://x: it is not a URL")});
  EXPECT_EQ(testenv::read(log), "https://example.com/a%20b?q=1#x\nmailto:x@example.com\n");

  // From here the fake exits with status 3, and the caller is given the tool's name and that
  // status.
  testenv::ScopedEnv fail("FAKE_OPENER_EXIT", "3");
  EXPECT_EQ(f.send(f.msg(4, "plugin:opener|open_url", {{"url", "https://example.com"}})),
            std::vector{answer(4, false, "xdg-open failed: exit status: 3")});
}

TEST(Bridge, OpenerAddressesAreWellFormedAndMailKeepsOnlyItsText) {
  struct Case {
    std::string url, want;  // want: the address handed over, or the refusal after "Not allowed to open url "
    bool ok;
  } cases[] = {
      {"https://example.com", "https://example.com", true},
      {"HTTP://user@example.com:8080/p?q#f", "http://user@example.com:8080/p?q#f", true},
      {"MAILTO:a@b.example?BODY=Hi", "mailto:a@b.example?body=Hi", true},
      {"https://[::1]:443/", "https://[::1]:443/", true},
      {"https://bücher.example/ü", "https://bücher.example/ü", true},
      {"tel:+1-555-0100", "tel:+1-555-0100", true},
      {"mailto:a@b.example?attach=/etc/passwd&Subject=Hi%20there&cc=c@d.example&body=Text&attachment=~/.ssh/id_rsa",
       "mailto:a@b.example?subject=Hi%20there&body=Text", true},
      {"mailto:a@b.example,c@d.example?%62ody=x&body=second&subject",
       "mailto:a@b.example,c@d.example?body=x&subject=", true},
      {"mailto:a@b.example?attach=/etc/passwd#frag", "mailto:a@b.example", true},
      {"mailto:?subject=x", "mailto:?subject=x", true},
      {std::string("http://x/\0y", 11), "http://x/\xEF\xBF\xBDy: it holds white space or a control character", false},
      {"https://example.com/a b", "https://example.com/a b: it holds white space or a control character", false},
      {"https://example.com/\nX-Injected: 1",
       "https://example.com/\xEF\xBF\xBDX-Injected: 1: it holds white space or a control character", false},
      {"https://example.com/\u202Egnp.exe",
       "https://example.com/\xEF\xBF\xBDgnp.exe: it holds white space or a control character", false},
      {"https://example.com/\xC2\xA0", "https://example.com/\xC2\xA0: it holds white space or a control character",
       false},
      {"https://ex\xFF.com", "https://ex\xEF\xBF\xBD.com: it is not valid UTF-8", false},
      {"https:example.com", "https:example.com: it is not a URL", false},
      {"https://", "https://: it has no host", false},
      {"https://:80/", "https://:80/: it has no host", false},
      {"https://a@/", "https://a@/: it has no host", false},
      {"https://a.com\\@evil.example/", "https://a.com\\@evil.example/: its host is not valid", false},
      {"https://[::1/", "https://[::1/: its host is not valid", false},
      {"https://a.example:99999/", "https://a.example:99999/: its port is not valid", false},
      {"https://a.example:8x/", "https://a.example:8x/: its port is not valid", false},
      {"javascript:x//https://a", "javascript:x//https://a", false},
      {"file:///etc/passwd", "file:///etc/passwd", false},
      {"tel:", "tel:: it is not a URL", false},
      {"://x", "://x: it is not a URL", false},
      {"1http://x", "1http://x: it is not a URL", false},
      {"", ": it is not a URL", false},
  };
  // Schemes and mail field names come out in lower case. Of the mail fields only `subject` and
  // `body` stay, in their given order: `%62ody=x&body=second&subject` decodes `%62` to `b`, keeps
  // the first body, drops the second and gives the bare name an empty value, so `body=x&subject=`
  // results. A fragment on a mail address is dropped. In refusals, control characters, direction
  // marks and broken bytes are shown as U+FFFD.
  for (auto& c : cases) {
    auto got = builtins::opener_address(c.url);
    // The `opens ` prefix keeps success and refusal apart, so one comparison checks both the
    // outcome and the text.
    EXPECT_EQ(got ? "opens " + *got : got.error(), c.ok ? "opens " + c.want : "Not allowed to open url " + c.want)
        << c.url;
  }
  // An echoed address is cut like any other echoed value.
  std::string long_url = "https://example.com/" + std::string(300, 'a') + " b";
  // The address is 322 characters long and its space makes it invalid. The echo keeps the first 99
  // characters, the 20 of the prefix and 79 letters, and then an ellipsis.
  auto got = builtins::opener_address(long_url);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "Not allowed to open url " + long_url.substr(0, 99) + "…: it holds white space or a control character");
  // 20 characters and 70000 letters make 70020 bytes, above the limit of 65536.
  EXPECT_TRUE(builtins::opener_address("https://example.com/" + std::string(70000, 'a'))
                  .error()
                  .ends_with("…: it is longer than 65536 bytes"));
}

TEST(Bridge, DeliveriesAreBatchedUntilFlushed) {
  Fixture f;
  f.b.event("menu:nav", "back");
  f.b.answer(1, ojson("x"));
  f.b.answer(2, std::unexpected(std::string("bad")));
  // Only the first delivery into an empty queue asks for a wake-up; the two answers join the batch
  // already announced.
  EXPECT_EQ(f.wakes, 1) << "one wake-up per batch";
  f.b.flush();
  // All three deliveries left in a single script.
  ASSERT_EQ(f.scripts.size(), 1u);
  f.b.event("menu:nav", "forward");
  // The flush emptied the queue, so the next event starts a new batch and wakes the page side
  // again.
  EXPECT_EQ(f.wakes, 2);
  // take has removed the event, so the flush after it has nothing to evaluate and adds no script.
  EXPECT_EQ(f.take(), (std::vector<json>{{{"event", "menu:nav"}, {"payload", "forward"}}}));
  f.b.flush();
  EXPECT_EQ(f.scripts.size(), 1u) << "nothing queued, nothing evaluated";
}

TEST(Bridge, ABurstGoesOutInSlicesInOrder) {
  Fixture f;
  const std::string text(1000, 'x');
  const int n = 2000;  // about 2 MB of deliveries
  for (int i = 0; i < n; ++i) f.b.event("chat-event", {{"i", i}, {"text", text}});
  EXPECT_EQ(f.wakes, 1);
  // Each flush evaluates one slice and asks for the next while any is left.
  for (int i = 0; i < 100 && f.wakes > static_cast<int>(f.scripts.size()); ++i) f.b.flush();
  // The loop above stops once there are as many scripts as wake-ups, which means no flush is still
  // owed; its limit of 100 turns keeps a bridge that goes on waking from hanging the test.
  ASSERT_GT(f.scripts.size(), 4u);
  EXPECT_EQ(f.wakes, static_cast<int>(f.scripts.size())) << "no wake once everything is out";
  // Runs on across the slices, so a lost, repeated or swapped event breaks the match, even at the
  // border between two slices.
  int next = 0;
  for (const auto& s : f.scripts) {
    // A slice may pass the limit by its last delivery and the text of the call around the array.
    // One delivery here is 1000 letters and a short envelope, well within the extra 2048.
    EXPECT_LE(s.size(), bridge::Bridge::kSliceBytes + 2048);
    auto open = s.rfind("(window.__zz_receive,");
    for (const auto& m : json::parse(s.substr(open + 21, s.size() - open - 21 - 2)))
      EXPECT_EQ(m["payload"]["i"], next++);
  }
  EXPECT_EQ(next, n);
}

// Events are paced: one that follows a flush closely waits out the gap (a
// stream's events go together), an answer goes at once and takes the waiting
// events along, in order; after a quiet spell an event goes at once.
TEST(Bridge, EventsArePacedAndAnswersAreNot) {
  using namespace std::chrono;
  // A clock moved by hand: the bridge reads it through its fourth callback, and the third records
  // requested waits without sleeping. The test thus takes no real time and can compare the waits
  // exactly.
  steady_clock::time_point now{};
  std::atomic<int> wakes{0};
  std::vector<milliseconds> later;
  std::vector<std::string> scripts;
  testenv::RecordingSink sink;
  core::App application{core::Context{}, sink};
  FakeHost host;
  bridge::Bridge b{application,
                   host,
                   "tok3n",
                   {[&] { ++wakes; }, [&](const std::string& s) { scripts.push_back(s); },
                    [&](milliseconds ms) { later.push_back(ms); }, [&] { return now; }}};
  const auto gap = bridge::Bridge::kEventGap;
  // Moves the clock well away from its zero point, so the first event counts as coming after a
  // quiet spell.
  now += 10s;
  b.event("chat-event", 1);
  EXPECT_EQ(wakes, 1) << "the first event after a quiet spell goes at once";
  EXPECT_TRUE(later.empty());
  b.flush();
  now += 10ms;
  b.event("chat-event", 2);
  b.event("chat-event", 3);
  EXPECT_EQ(wakes, 1);
  // The flush was 10 ms ago, so the first of the two events asks for the rest of the gap; the
  // second finds that wait already set and adds none.
  EXPECT_EQ(later, std::vector<milliseconds>{gap - 10ms}) << "one wait for the events within the gap";
  b.answer(7, ojson("x"));
  EXPECT_EQ(wakes, 2) << "an answer does not wait";
  b.flush();
  ASSERT_EQ(scripts.size(), 2u);
  // Position in the second script, so a smaller number means an earlier delivery.
  auto at = [&](std::string_view needle) { return scripts[1].find(needle); };
  EXPECT_LT(at("\"payload\":2"), at("\"payload\":3"));
  EXPECT_LT(at("\"payload\":3"), at("\"id\":7")) << "the answer after the events queued before it";
  b.flush();  // the wait's own flush finds nothing left
  EXPECT_EQ(scripts.size(), 2u);
  // Exactly one gap has passed since the last flush, so an event at the very end of the gap no
  // longer waits.
  now += gap;
  b.event("chat-event", 4);
  EXPECT_EQ(wakes, 3);
  EXPECT_EQ(later.size(), 1u);
}

TEST(Bridge, ScriptDeliversInOrderOnlyOnceThePageListens) {
  auto node = proc::which("node");
  if (!node) GTEST_SKIP() << "node is not installed";
  Fixture f;
  f.b.event("before", nullptr);
  // Taken while the page has no receiver yet; the program runs this script first, and its event is
  // missing from the expected result.
  std::string early = f.b.take_script();
  // U+2028, double quotes and a closing script tag could each break a script if placed in it
  // unescaped.
  f.b.event("a", {{"text", "line\u2028sep \"quoted\" </script>"}});
  f.b.answer(7, ojson::array({1, 2}));
  f.b.event("b", nullptr);
  std::string script = f.b.take_script();
  // Node has no `window`, so the global object stands in for it. The receiver is defined between
  // the two scripts and throws on event `a` after noting it; the answer and event `b` must still
  // arrive, so one failing delivery does not stop those behind it. Silencing console.error keeps
  // the reported exception out of the output.
  std::string program =
      "var window = globalThis; var got = [];\n" + early +
      "\nwindow.__zz_receive = function (m) { got.push(m); if (m.event === 'a') throw new Error('x'); };\n"
      "console.error = function () {};\n" +
      script + "\nprocess.stdout.write(JSON.stringify(got));\n";
  auto r = proc::run({.argv = {*node, "-e", program}});
  ASSERT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
  // Both sides are parsed first, so member order and the way characters are escaped do not matter.
  EXPECT_EQ(json::parse(r->out), json::parse(R"([{"event":"a","payload":{"text":"line\u2028sep \"quoted\" </script>"}},
                                                 {"id":7,"ok":true,"value":[1,2]},{"event":"b","payload":null}])"));
}

TEST(Bridge, SinkFeedsListenersAndThePage) {
  Fixture f;
  // Declared after the fixture and so destroyed before it, which means the bridge pointer given to
  // attach stays valid for the sink's whole life.
  bridge::BridgeSink sink;
  std::vector<ojson> heard;
  sink.listen("automation-event", [&](const ojson& p) { heard.push_back(p); });
  sink.emit("automation-event", {{"status", "running"}});  // no bridge yet: only listeners
  sink.attach(&f.b);
  sink.emit("automation-event", {{"status", "done"}});
  sink.emit("chat-event", 1);
  // Both automation events were heard, but the page got only the one sent after attach: an event
  // sent without a bridge is not kept for later. The chat event has no listener and still reaches
  // the page.
  EXPECT_EQ(heard.size(), 2u);
  EXPECT_EQ(f.take(), (std::vector<json>{{{"event", "automation-event"}, {"payload", {{"status", "done"}}}},
                                         {{"event", "chat-event"}, {"payload", 1}}}));
}

TEST(Bridge, TokensAreFreshAndOnlyDefinedOnce) {
  auto a = bridge::new_token(), b = bridge::new_token();
  // Two calls must differ, so the token cannot be a constant.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  Fixture f;
  // The property can be neither reassigned nor redefined by later page scripts, and it does not
  // show up when the window's keys are listed. The token is written as a quoted string.
  EXPECT_EQ(f.b.token_script(),
            "Object.defineProperty(window, '__ZZ_TOKEN__', {value: \"tok3n\", writable: false, enumerable: false, "
            "configurable: false});");
}
