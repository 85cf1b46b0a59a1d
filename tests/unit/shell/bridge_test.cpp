#include "shell/bridge.h"

#include <gtest/gtest.h>

#include "base/process.h"
#include "base/tasks.h"
#include "shell/builtins.h"
#include "support/recording_sink.h"
#include "support/test_env.h"

using namespace std::chrono_literals;

namespace {

struct FakeHost : builtins::Host {
  std::vector<std::string> calls;
  void set_zoom(double f) override { calls.push_back("zoom:" + std::to_string(f).substr(0, 4)); }
  void toggle_maximize() override { calls.push_back("toggle_maximize"); }
  void start_dragging() override { calls.push_back("start_dragging"); }
  void restart() override { calls.push_back("restart"); }
  bool updater(core::App&, const std::string& command, core::Resolver resolve) override {
    calls.push_back("updater:" + command);
    resolve(nullptr);
    return true;
  }
};

struct Fixture {
  testenv::RecordingSink sink;
  core::App application{core::Context{}, sink};
  FakeHost host;
  std::atomic<int> wakes{0};
  std::vector<std::string> scripts;
  bridge::Bridge b{
      application, host, "tok3n", {[this] { ++wakes; }, [this](const std::string& s) { scripts.push_back(s); }}};

  std::string msg(json id, std::string cmd, json args = json::object(), std::optional<std::string> token = "tok3n") {
    json m = {{"id", id}, {"cmd", cmd}, {"args", args}};
    if (token) m["t"] = *token;
    return m.dump();
  }
  // Sends one message and returns the deliveries it caused, as JSON.
  std::vector<json> send(const std::string& body) {
    b.on_message(body);
    EXPECT_TRUE(tasks::wait_idle(10s));
    return take();
  }
  std::vector<json> take() {
    std::string s = b.take_script();
    if (s.empty()) return {};
    auto open = s.rfind("(window.__zz_receive,");
    auto arr = json::parse(s.substr(open + 21, s.size() - open - 21 - 2));
    return arr.get<std::vector<json>>();
  }
};

json answer(json id, bool ok, json v) {
  return ok ? json{{"id", id}, {"ok", true}, {"value", v}} : json{{"id", id}, {"ok", false}, {"error", v}};
}

}  // namespace

TEST(Bridge, MessagesWithoutTheTokenAreDropped) {
  Fixture f;
  std::string cases[] = {
      f.msg(1, "consent_version", json::object(), "wrong"),
      f.msg(1, "consent_version", json::object(), std::nullopt),
      f.msg(1, "consent_version", json::object(), ""),
      R"({"t":5,"id":1,"cmd":"consent_version"})",
      R"({"t":"tok3n","id":1})",
      R"({"t":"tok3n","id":1,"cmd":7})",
      R"(["tok3n",1,"consent_version"])",
      "not json",
      "",
  };
  for (auto& c : cases) EXPECT_TRUE(f.send(c).empty()) << c;
  EXPECT_EQ(f.b.dropped(), std::size(cases));
  EXPECT_EQ(f.wakes, 0);
}

TEST(Bridge, CommandsAnswerThroughTheDispatcher) {
  testenv::TempHome home;
  Fixture f;
  EXPECT_EQ(f.send(f.msg(1, "consent_version")), std::vector{answer(1, true, "1.5")});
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
  auto deep = [&](const std::string& inner) { return std::string(depth, '[') + inner + std::string(depth, ']'); };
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
  EXPECT_EQ(f.b.dropped(), 2u);
  EXPECT_EQ(f.send(f.msg(5, "consent_version")), std::vector{answer(5, true, "1.5")});
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".zudozudevu/settings.json"));
}

TEST(Bridge, BuiltinsGoThroughThePermissionSet) {
  Fixture f;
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
      {"plugin:webview|set_webview_zoom",
       {{"value", -1}},
       "invalid args `value` for command `plugin:webview|set_webview_zoom`: zoom factor must be a positive number",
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
  EXPECT_EQ(f.host.calls,
            (std::vector<std::string>{"zoom:1.25", "start_dragging", "toggle_maximize", "updater:check"}));

  // A restart never answers: the process is replaced.
  EXPECT_TRUE(f.send(f.msg(99, "plugin:process|restart")).empty());
  ASSERT_FALSE(f.host.calls.empty());
  EXPECT_EQ(f.host.calls.back(), "restart");
}

TEST(Bridge, OpenUrlUsesTheSystemOpener) {
  testenv::TempDir dir;
  std::string log = (dir.path() / "opened").string();
  testenv::ScopedEnv path("PATH", testenv::fakes_dir().string() + ":/usr/bin:/bin");
  testenv::ScopedEnv logenv("FAKE_OPENER_LOG", log);
  Fixture f;
  EXPECT_EQ(f.send(f.msg(1, "plugin:opener|open_url", {{"url", "https://example.com/a b"}})),
            std::vector{answer(1, true, nullptr)});
  EXPECT_EQ(f.send(f.msg(2, "plugin:opener|open_url", {{"url", "mailto:x@example.com"}})),
            std::vector{answer(2, true, nullptr)});
  EXPECT_EQ(f.send(f.msg(3, "plugin:opener|open_url", {{"url", "-https://x"}})),
            std::vector{answer(3, false, "Not allowed to open url -https://x")});
  EXPECT_EQ(testenv::read(log), "https://example.com/a b\nmailto:x@example.com\n");

  testenv::ScopedEnv fail("FAKE_OPENER_EXIT", "3");
  EXPECT_EQ(f.send(f.msg(4, "plugin:opener|open_url", {{"url", "https://example.com"}})),
            std::vector{answer(4, false, "xdg-open failed: exit status: 3")});
}

TEST(Bridge, DeliveriesAreBatchedUntilFlushed) {
  Fixture f;
  f.b.event("menu:nav", "back");
  f.b.answer(1, ojson("x"));
  f.b.answer(2, std::unexpected(std::string("bad")));
  EXPECT_EQ(f.wakes, 1) << "one wake-up per batch";
  f.b.flush();
  ASSERT_EQ(f.scripts.size(), 1u);
  f.b.event("menu:nav", "forward");
  EXPECT_EQ(f.wakes, 2);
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
  ASSERT_GT(f.scripts.size(), 4u);
  EXPECT_EQ(f.wakes, static_cast<int>(f.scripts.size())) << "no wake once everything is out";
  int next = 0;
  for (const auto& s : f.scripts) {
    EXPECT_LE(s.size(), bridge::Bridge::kSliceBytes + 2048);
    auto open = s.rfind("(window.__zz_receive,");
    for (const auto& m : json::parse(s.substr(open + 21, s.size() - open - 21 - 2)))
      EXPECT_EQ(m["payload"]["i"], next++);
  }
  EXPECT_EQ(next, n);
}

TEST(Bridge, ScriptDeliversInOrderOnlyOnceThePageListens) {
  auto node = proc::which("node");
  if (!node) GTEST_SKIP() << "node is not installed";
  Fixture f;
  f.b.event("before", nullptr);
  std::string early = f.b.take_script();
  f.b.event("a", {{"text", "line\u2028sep \"quoted\" </script>"}});
  f.b.answer(7, ojson::array({1, 2}));
  f.b.event("b", nullptr);
  std::string script = f.b.take_script();
  std::string program =
      "var window = globalThis; var got = [];\n" + early +
      "\nwindow.__zz_receive = function (m) { got.push(m); if (m.event === 'a') throw new Error('x'); };\n"
      "console.error = function () {};\n" +
      script + "\nprocess.stdout.write(JSON.stringify(got));\n";
  auto r = proc::run({.argv = {*node, "-e", program}});
  ASSERT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
  EXPECT_EQ(json::parse(r->out), json::parse(R"([{"event":"a","payload":{"text":"line\u2028sep \"quoted\" </script>"}},
                                                 {"id":7,"ok":true,"value":[1,2]},{"event":"b","payload":null}])"));
}

TEST(Bridge, SinkFeedsListenersAndThePage) {
  Fixture f;
  bridge::BridgeSink sink;
  std::vector<ojson> heard;
  sink.listen("automation-event", [&](const ojson& p) { heard.push_back(p); });
  sink.emit("automation-event", {{"status", "running"}});  // no bridge yet: only listeners
  sink.attach(&f.b);
  sink.emit("automation-event", {{"status", "done"}});
  sink.emit("chat-event", 1);
  EXPECT_EQ(heard.size(), 2u);
  EXPECT_EQ(f.take(), (std::vector<json>{{{"event", "automation-event"}, {"payload", {{"status", "done"}}}},
                                         {{"event", "chat-event"}, {"payload", 1}}}));
}

TEST(Bridge, TokensAreFreshAndOnlyDefinedOnce) {
  auto a = bridge::new_token(), b = bridge::new_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  Fixture f;
  EXPECT_EQ(f.b.token_script(),
            "Object.defineProperty(window, '__ZZ_TOKEN__', {value: \"tok3n\", writable: false, enumerable: false, "
            "configurable: false});");
}
