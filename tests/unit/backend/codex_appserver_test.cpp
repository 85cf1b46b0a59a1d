/*
 * Drives the Codex app-server client against a scripted fake server process, through handshake,
 * turns, stops, failures and the death of the server. A test scripts how the fake answers a
 * method, runs a turn, and compares the outcome, the events on the turn's channel and the requests
 * the fake recorded. Turns share one stored connection, which hands incoming messages to them by
 * thread id. Further tests take the connection alone, or go through the chat turn with its
 * fallback to `codex exec`. The script has to be in place before the request it answers.
 */
#include "backend/codex_appserver.h"

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "backend/codex.h"
#include "chat/chat.h"
#include "support/appserver_fake.h"
#include "support/process_groups.h"
#include "support/recording_sink.h"
#include "support/wait.h"

using namespace std::chrono_literals;
using backend::appserver::AppServerError;
using testenv::AppServerFake;

namespace {

// The outcome and the events are kept side by side because they are separate reports: a turn that
// fails before it runs has a Failed outcome and no error event.
struct Turn {
  backend::TurnOutcome outcome;
  std::vector<std::string> events;  // compact JSON
};

// Takes events until recv gives nothing. It is called once the turn has returned, so the list is
// the whole turn in the order of sending.
std::vector<std::string> drain(tasks::Channel<backend::ChatBackendEvent>& ch) {
  std::vector<backend::AgentEvent> evs;
  while (auto e = ch.recv()) evs.push_back(std::move(e->event));
  return testenv::to_lines(evs);
}

// Runs one turn to its end on the calling thread, so a test that must act during a turn calls this
// from another thread. Without a session the client starts a new thread in Codex, with one it
// resumes that thread.
Turn run(backend::CodexAppServer& client, std::string turn_id, std::string prompt = "hi",
         std::optional<std::string> session = std::nullopt, std::optional<std::string> cwd = std::nullopt) {
  // Nobody reads the channel until the turn is over, so it has to hold all of the turn's events
  // meanwhile.
  auto ch = std::make_shared<tasks::Channel<backend::ChatBackendEvent>>();
  Turn t;
  t.outcome = client.run_chat_turn({std::move(turn_id), std::move(prompt), std::move(session), std::move(cwd)},
                                   backend::ChatEventSender(ch));
  t.events = drain(*ch);
  return t;
}

std::string session_init(const std::string& id) { return R"({"type":"session_init","session_id":")" + id + "\"}"; }
// What the fake's default turn yields after session_init. These lines stand apart so that a test
// which cannot know its thread id in advance can still compare the rest.
const std::string kHello[] = {R"({"type":"text_start"})", R"({"type":"text_delta","text":"Hello"})",
                              R"({"type":"turn_complete"})"};

std::vector<std::string> hello_turn(const std::string& thread) {
  return {session_init(thread), kHello[0], kHello[1], kHello[2]};
}

// The methods a process received, in order ("initialize", ...).
std::vector<std::string> methods(const AppServerFake& fake, int pid) {
  std::vector<std::string> out;
  // The fake keeps one record for all its processes, so a test in which the server was restarted
  // picks one of them by pid.
  for (auto& r : fake.received())
    if (r.pid == pid && r.message.is_object()) out.push_back(r.message.value("method", ""));
  return out;
}

// What a chat turn emitted, in order: event types ("session_init"), "end",
// "error: <message>".
std::vector<std::string> chat_kinds(const testenv::RecordingSink& sink) {
  std::vector<std::string> out;
  for (auto& e : sink.named("chat-event")) {
    // Each chat event is an envelope: the inner payload's kind tells an agent event from the end
    // or an error, and just the agent event has a type of its own.
    auto& p = e.payload["payload"];
    std::string kind = p["kind"];
    if (kind == "event") out.push_back(p["event"]["type"]);
    else if (kind == "error") out.push_back("error: " + p["message"].get<std::string>());
    else out.push_back(kind);
  }
  return out;
}

chat::TurnArgs codex_turn(std::string turn_id) {
  chat::TurnArgs a;
  a.turn_id = std::move(turn_id);
  a.prompt = "hi";
  a.backend = "codex";
  return a;
}

json turn_started(const std::string& turn) {
  // {{thread}} stays in the text for the fake to fill in, since the thread's id is not known when
  // the script is written.
  return {{"send", {{"method", "turn/started"}, {"params", {{"threadId", "{{thread}}"}, {"turn", {{"id", turn}}}}}}}};
}

}  // namespace

TEST(CodexAppServer, HandshakeThenTurnsShareTheConnection) {
  testenv::TempHome home;
  AppServerFake fake;
  // A resumed thread whose answer names no thread goes on under the given id.
  fake.script({{"thread/resume", {{{"result", json::object()}}}}});
  // Creating the client starts nothing; the first turn brings up the server and the second finds
  // its connection stored.
  backend::CodexAppServer client(testenv::quick_config());

  // Capturing begins before the first turn because that turn starts the server, whose log line is
  // wanted.
  testing::internal::CaptureStderr();
  auto first = run(client, "t1");
  EXPECT_EQ(first.outcome.kind, backend::TurnOutcome::Kind::Succeeded);
  EXPECT_EQ(first.events, hello_turn("thr-1"));
  // The quotes and the newline in this prompt must be escaped on the way out, as one message is
  // one line.
  auto second = run(client, "t2", "again \"quoted\"\nline", "abc", "/work/dir");
  EXPECT_EQ(second.outcome.kind, backend::TurnOutcome::Kind::Succeeded);
  EXPECT_EQ(second.events, hello_turn("abc"));
  // The server's coloured log line reaches our stderr tagged and without colour.
  std::string want_log = "[codex-app-server] 2025-06-01T10:00:00.000000Z  INFO codex_app_server: listening on stdio\n";
  // Another thread logs it: wait for it in the capture's file, which is what
  // standard error is while captured.
  auto so_far = [] {
    // Opening the path under /proc gives a separate read position, so reading from the beginning
    // does not move the one used for writing. This works on Linux only.
    std::ifstream f("/proc/self/fd/2");
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  EXPECT_TRUE(testenv::wait_until([&] { return so_far().find(want_log) != std::string::npos; }));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(want_log), std::string::npos) << err;
  EXPECT_EQ(err.find('\x1b'), std::string::npos);

  // Two turns and one pid: the second turn did not start a server of its own.
  ASSERT_EQ(fake.pids().size(), 1u);
  std::string cwd = (home.path() / ".zudozudevu").string();
  // The exact lines the server must receive, with sorted keys. Ids count on over both turns, and
  // initialized has none because it is a notification and expects no answer. The first turn names
  // no directory and gets the .zudozudevu folder under the home directory; the second passes
  // /work/dir and resumes abc where the first had to start a thread.
  std::vector<std::string> want = {
      R"({"id":1,"method":"initialize","params":{"capabilities":{"experimentalApi":true},"clientInfo":{"name":"zudozudevu","title":"ZudoZudevu","version":")" ZZ_VERSION
      R"("}}})",
      R"({"method":"initialized","params":{}})",
      R"({"id":2,"method":"thread/start","params":{"approvalPolicy":"never","cwd":")" + cwd +
          R"(","sandbox":"danger-full-access"}})",
      R"({"id":3,"method":"turn/start","params":{"input":[{"text":"hi","type":"text"}],"threadId":"thr-1"}})",
      R"({"id":4,"method":"thread/resume","params":{"approvalPolicy":"never","cwd":"/work/dir","sandbox":"danger-full-access","threadId":"abc"}})",
      R"({"id":5,"method":"turn/start","params":{"input":[{"text":"again \"quoted\"\nline","type":"text"}],"threadId":"abc"}})",
  };
  EXPECT_EQ(fake.lines_of(fake.pids()[0]), want);
}

TEST(CodexAppServer, MissingProgramFallsBackToExec) {
  testenv::TempHome home;
  testenv::FakePath none({});
  backend::CodexAppServer client(testenv::quick_config());
  testing::internal::CaptureStderr();
  auto t = run(client, "t1");
  std::string err = testing::internal::GetCapturedStderr();
  // NotHandled and not Failed: the turn has not begun, so the caller can still run it by other
  // means.
  EXPECT_EQ(t.outcome.kind, backend::TurnOutcome::Kind::NotHandled);
  EXPECT_TRUE(t.events.empty());
  EXPECT_EQ(err,
            "[codex-app-server] unavailable, falling back to codex exec: codex not found on PATH (install via "
            "onboarding or https://github.com/openai/codex): No such file or directory (os error 2)\n");
  // A start that failed stores no connection, and the turn's id is dropped again, so the stop
  // below finds nothing.
  EXPECT_EQ(client.connection(), nullptr);
  EXPECT_FALSE(client.stop_turn("t1"));
}

TEST(CodexAppServer, FailuresBeforeTheTurnRuns) {
  testenv::TempHome home;
  AppServerFake fake;
  // The handshake decides what a failure costs. If initialize fails, the connection is not kept;
  // if a later request fails, that turn is lost but the process goes on serving.
  struct Case {
    const char* name;
    json script;  // numbered: only the first such request misbehaves
    // Each time-out case shortens just the limit it is about to 200ms and leaves the other at 5s,
    // so a slow start cannot trip the wrong one.
    std::chrono::milliseconds initialize_limit, request_limit;
    std::string error;
    // An error event is expected in none of the cases: a failure this early is told by the outcome
    // alone. session_init appears in the last case because the thread had been named by then.
    std::vector<std::string> events;
    bool stored;  // the connection outlives the failure
  };
  std::vector<Case> cases = {
      {"initialize never answers",
       {{"initialize", json::array()}},
       200ms,
       5s,
       "codex app-server request timed out: initialize",
       {},
       false},
      {"initialize refused",
       {{"initialize", {{{"error", {{"code", -32600}, {"message", "Not initialized"}}}}}}},
       5s,
       5s,
       "Not initialized",
       {},
       false},
      {"thread/start refused", {{"thread/start#1", {{{"error", "no such model"}}}}}, 5s, 5s, "no such model", {}, true},
      {"thread/start without a thread",
       {{"thread/start#1", {{{"result", {{"thread", {{"id", 5}}}}}}}}},
       5s,
       5s,
       "thread/start response missing thread id",
       {},
       true},
      // Answered only after the time-out: the late answer is dropped.
      {"turn/start answers late",
       {{"turn/start#1", {{{"sleep_ms", 400}}, {{"default", true}}}}},
       5s,
       200ms,
       "codex app-server request timed out: turn/start",
       {session_init("thr-1")},
       true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.script(c.script);
    // The fake serves every case and its list of pids keeps growing; the count taken here tells
    // this case's process from the earlier ones.
    size_t pids_before = fake.pids().size();
    backend::AppServerConfig cfg;
    cfg.initialize_timeout = c.initialize_limit;
    cfg.request_timeout = c.request_limit;
    backend::CodexAppServer client(cfg);
    auto t = run(client, "t1");
    EXPECT_EQ(t.outcome.kind, backend::TurnOutcome::Kind::Failed);
    EXPECT_EQ(t.outcome.error, c.error);
    EXPECT_EQ(t.events, c.events);
    EXPECT_EQ(client.connection() != nullptr, c.stored);
    EXPECT_FALSE(client.stop_turn("t1"));  // nothing left behind
    // With a limit of 200ms the turn may be over before the fake has recorded its start, so the
    // new pid is awaited before the last one is read.
    ASSERT_TRUE(testenv::wait_until([&] { return fake.pids().size() > pids_before; }));
    int pid = fake.pids().back();
    if (!c.stored) {
      // A process whose handshake failed is ended and reaped, not left running.
      EXPECT_TRUE(testenv::process_gone(pid));
    } else {
      // The connection is still good for the next turn (once the late answer
      // has come and gone).
      if (c.request_limit < 1s) std::this_thread::sleep_for(400ms);
      // The numbered script was used up by the first turn, so this one gets default answers. Four
      // events, session_init and the three of kHello, and an unchanged pid show that the same
      // connection carried it.
      auto next = run(client, "t2");
      EXPECT_EQ(next.outcome.kind, backend::TurnOutcome::Kind::Succeeded) << next.outcome.error;
      EXPECT_EQ(next.events.size(), 4u);
      EXPECT_EQ(fake.pids().back(), pid);
    }
  }
}

// A turn without a directory falls back to a folder under HOME, so with HOME unset it fails before
// a server is started. The same client then runs a turn that brings its own directory.
TEST(CodexAppServer, HomeIsNeededOnlyWithoutAWorkingDirectory) {
  AppServerFake fake;
  testenv::ScopedEnv no_home("HOME", std::nullopt);
  backend::CodexAppServer client(testenv::quick_config());
  auto t = run(client, "t1");
  EXPECT_EQ(t.outcome.kind, backend::TurnOutcome::Kind::Failed);
  EXPECT_EQ(t.outcome.error, "HOME not set");
  EXPECT_TRUE(fake.received().empty());  // nothing started
  testenv::TempDir cwd;
  EXPECT_EQ(run(client, "t2", "hi", std::nullopt, cwd.path().string()).outcome.kind,
            backend::TurnOutcome::Kind::Succeeded);
}

TEST(CodexAppServer, ServerExitingMidTurnFailsItAndTheNextTurnStartsAnew) {
  testenv::TempHome home;
  AppServerFake fake;
  // The server names the turn, sends one piece of text, writes a last line to stderr and exits
  // with status 3. The failure thus falls in a running turn, and here it must also appear as an
  // error event after the text.
  fake.script({{"turn/start",
                {{{"result", {{"turn", {{"id", "turn-9"}}}}}},
                 {{"send",
                   {{"method", "item/agentMessage/delta"},
                    {"params", {{"threadId", "{{thread}}"}, {"itemId", "m"}, {"delta", "par"}}}}}},
                 {{"stderr", "Error: the thread store is damaged"}},
                 {{"exit", 3}}}}});
  backend::CodexAppServer client(testenv::quick_config());
  auto t = run(client, "t1");
  // What the server said on its way out leads the exit status.
  std::string reason = "Error: the thread store is damaged (codex app-server exited with exit status: 3)";
  EXPECT_EQ(t.outcome.kind, backend::TurnOutcome::Kind::Failed);
  EXPECT_EQ(t.outcome.error, reason);
  EXPECT_EQ(t.events, (std::vector<std::string>{session_init("thr-1"), R"({"type":"text_delta","text":"par"})",
                                                R"({"type":"error","message":")" + reason + "\"}"}));
  // The dead connection stays stored until the next turn finds it no longer alive and replaces it.
  // A request on it is refused as not running, without giving the exit reason again.
  auto dead = client.connection();
  ASSERT_TRUE(dead);
  EXPECT_FALSE(dead->alive());
  EXPECT_EQ(dead->request("thread/start", json::object(), 1s).error().message, "codex app-server is not running");

  // An empty script brings back the fake's default answers for the process that the next turn
  // starts.
  fake.script(json::object());
  auto next = run(client, "t2");
  EXPECT_EQ(next.outcome.kind, backend::TurnOutcome::Kind::Succeeded);
  auto pids = fake.pids();
  ASSERT_EQ(pids.size(), 2u);
  ASSERT_EQ(methods(fake, pids[1]),
            (std::vector<std::string>{"initialize", "initialized", "thread/start", "turn/start"}));
  // Ids begin anew with each connection: initialize is 1, thread/start is 2, initialized has none,
  // so turn/start is 3.
  EXPECT_EQ(fake.received().back().message["id"], 3);
}

// The real program often sends thread/started after its answer to thread/start,
// on the thread's route: the turn still announces its session once.
TEST(CodexAppServer, OneSessionInitPerTurnWhenThreadStartedFollowsTheAnswer) {
  testenv::TempHome home;
  AppServerFake fake;
  json thread_started = {{"send", {{"method", "thread/started"}, {"params", {{"thread", {{"id", "{{thread}}"}}}}}}}};
  // As the first action of turn/start the message is sure to come after the answer to
  // thread/start; the default actions then play a normal turn.
  fake.script({{"turn/start", {thread_started, {{"default", true}}}}});
  backend::CodexAppServer client(testenv::quick_config());
  auto t = run(client, "t1");
  EXPECT_EQ(t.outcome.kind, backend::TurnOutcome::Kind::Succeeded);
  EXPECT_EQ(t.events, hello_turn("thr-1"));
}

TEST(CodexAppServer, ModelFailureEndsTheTurnWithAnError) {
  // What the real program sends when it cannot reach the model: five retry
  // notices, the real error, then a failed turn.
  testenv::TempHome home;
  AppServerFake fake;
  // The answer and turn/started both name turn-1, the id that the error messages below refer to.
  json actions = {{{"result", {{"turn", {{"id", "turn-1"}, {"status", "inProgress"}}}}}}, turn_started("turn-1")};
  for (int i = 1; i <= 5; ++i)
    actions.push_back({{"send",
                        {{"method", "error"},
                         {"params",
                          {{"threadId", "{{thread}}"},
                           {"turnId", "turn-1"},
                           {"willRetry", true},
                           {"error", {{"message", "Reconnecting... " + std::to_string(i) + "/5"}}}}}}}});
  std::string why = "stream disconnected before completion: error sending request";
  actions.push_back(
      {{"send",
        {{"method", "error"},
         {"params",
          {{"threadId", "{{thread}}"}, {"turnId", "turn-1"}, {"willRetry", false}, {"error", {{"message", why}}}}}}}});
  actions.push_back({{"send",
                      {{"method", "turn/completed"},
                       {"params",
                        {{"threadId", "{{thread}}"},
                         {"turn", {{"id", "turn-1"}, {"status", "failed"}, {"error", {{"message", why}}}}}}}}}});
  fake.script({{"turn/start", actions}});
  backend::CodexAppServer client(testenv::quick_config());
  auto t = run(client, "t1");
  EXPECT_EQ(t.outcome.kind, backend::TurnOutcome::Kind::Failed);
  EXPECT_EQ(t.outcome.error, why);
  // None of the five notices with willRetry true becomes an event. The reason arrives twice, in
  // the final error message and in turn/completed, and must be reported once.
  EXPECT_EQ(t.events,
            (std::vector<std::string>{session_init("thr-1"), R"({"type":"error","message":")" + why + "\"}"}));
}

TEST(CodexAppServer, StopBeforeCodexNamesTheTurnInterruptsOnceItDoes) {
  testenv::TempHome home;
  // Codex may give the turn's id in its answer or in a notification. In both cases a pause of 300
  // ms leaves a gap in which the request is out and the id is still unknown.
  struct Case {
    const char* name;
    json turn_start;  // the script of turn/start: Codex names the turn late
  };
  std::vector<Case> cases = {
      {"in the turn/start answer",
       {{{"sleep_ms", 300}}, {{"result", {{"turn", {{"id", "turn-x"}}}}}}, turn_started("turn-x")}},
      {"only in turn/started", {{{"result", json::object()}}, {{"sleep_ms", 300}}, turn_started("turn-x")}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppServerFake fake;
    // The turn then runs until interrupted.
    fake.script({{"turn/start", c.turn_start}});
    backend::CodexAppServer client(testenv::quick_config());
    // Stopping a turn that is not running is refused and must not be remembered: the t1 started
    // next still gets as far as turn/start.
    EXPECT_FALSE(client.stop_turn("t1"));
    auto done = std::make_shared<tasks::OneShot<Turn>>();
    // run returns only when the turn is over, so it needs a thread of its own. The result comes
    // back through the OneShot, which can be awaited with a limit, where a join would hang if the
    // interrupt never came.
    std::thread([&client, done] { done->set(run(client, "t1")); }).detach();
    // The fake records a request before it acts on it, so once turn/start is seen here the
    // scripted pause is still to come or under way.
    ASSERT_TRUE(testenv::wait_until([&] {
      auto r = fake.received();
      return !r.empty() && r.back().message.value("method", "") == "turn/start";
    }));
    // True although nothing can be sent yet: the stop is kept and goes out as an interrupt when
    // the id arrives.
    EXPECT_TRUE(client.stop_turn("t1"));
    EXPECT_TRUE(client.stop_turn("t1"));  // a second stop sends nothing more
    auto t = done->wait_for(10s);
    ASSERT_TRUE(t);
    // The interrupted turn completes as Codex reports it.
    EXPECT_EQ(t->outcome.kind, backend::TurnOutcome::Kind::Succeeded);
    ASSERT_FALSE(t->events.empty());
    EXPECT_EQ(t->events.back(), R"({"type":"turn_complete"})");
    std::vector<std::string> interrupts;
    for (auto& r : fake.received())
      if (r.message.value("method", "") == "turn/interrupt") interrupts.push_back(r.message["params"].dump());
    // Two stops, one interrupt, and it carries the id that was learned after both of them.
    EXPECT_EQ(interrupts, std::vector<std::string>{R"({"threadId":"thr-1","turnId":"turn-x"})"});
    EXPECT_FALSE(client.stop_turn("t1"));
  }
}

TEST(CodexAppServer, StopWhileTheTurnIsSettingUpEndsItBeforeItStarts) {
  testenv::TempHome home;
  AppServerFake fake;
  // The pause holds the turn between the handshake and the answer that would name its thread,
  // which is when the stop below arrives.
  fake.script({{"thread/start", {{{"sleep_ms", 300}}, {{"default", true}}}}});
  backend::CodexAppServer client(testenv::quick_config());
  auto done = std::make_shared<tasks::OneShot<Turn>>();
  std::thread([&client, done] { done->set(run(client, "t1")); }).detach();
  ASSERT_TRUE(testenv::wait_until([&] {
    auto r = fake.received();
    return !r.empty() && r.back().message.value("method", "") == "thread/start";
  }));
  EXPECT_TRUE(client.stop_turn("t1"));
  auto t = done->wait_for(10s);
  ASSERT_TRUE(t);
  // A turn stopped this early counts as succeeded and not as failed. It has announced no session,
  // and the record below ends at thread/start: turn/start was not sent, so there was nothing to
  // interrupt.
  EXPECT_EQ(t->outcome.kind, backend::TurnOutcome::Kind::Succeeded);
  EXPECT_TRUE(t->events.empty());
  auto pids = fake.pids();
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_EQ(methods(fake, pids[0]), (std::vector<std::string>{"initialize", "initialized", "thread/start"}));
}

TEST(CodexAppServer, ConcurrentTurnsGetTheirOwnThreadsAndOneProcessStays) {
  testenv::TempHome home;
  AppServerFake fake;
  // Slow handshakes, so both turns start their own process.
  fake.script({{"initialize", {{{"sleep_ms", 150}}, {{"default", true}}}}});
  backend::CodexAppServer client(testenv::quick_config());
  std::vector<Turn> turns(4);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of a vector that is not resized, so no lock is needed;
  // the results are read after the joins.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { turns[i] = run(client, "t" + std::to_string(i)); });
  for (auto& th : threads) th.join();
  std::set<std::string> threads_seen;
  // Which turn gets which thread id depends on timing. The ids are therefore checked just for
  // being four different ones, and the remaining events against kHello.
  for (auto& t : turns) {
    EXPECT_EQ(t.outcome.kind, backend::TurnOutcome::Kind::Succeeded) << t.outcome.error;
    ASSERT_EQ(t.events.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(t.events.begin() + 1, t.events.end()),
              std::vector<std::string>(std::begin(kHello), std::end(kHello)));
    threads_seen.insert(t.events[0]);
  }
  EXPECT_EQ(threads_seen.size(), 4u);
  // Every process but the stored one was ended and reaped.
  auto pids = fake.pids();
  // How many handshakes overlap depends on timing, so there is a lower bound and no exact number.
  EXPECT_GE(pids.size(), 2u);
  int kept = client.connection()->pid();
  for (int pid : pids) {
    // The kept process is checked without waiting, as it should not go away; the others are given
    // time to end.
    if (pid == kept) EXPECT_FALSE(testenv::process_gone(pid, 0ms));
    else EXPECT_TRUE(testenv::process_gone(pid)) << pid;
  }
  // The sum is 10. A turn that started a process of its own but lost the race still ran on the
  // stored one, so that one has the requests of all four turns.
  EXPECT_EQ(fake.lines_of(kept).size(), 2u + 2 * 4);  // the handshake and two requests per turn
}

// The server starts each command in a session of its own and an interrupt
// leaves it running: a stop ends that turn's commands through the server, and
// nothing of another turn; a turn that ends takes its commands with it.
TEST(CodexAppServer, StopEndsTheTurnsCommandsAndNothingOfAnotherTurn) {
  testenv::TempHome home;
  AppServerFake fake;
  // The fake writes the pid of each command it starts to this file, which is how the test can
  // watch processes that are not its own children.
  std::filesystem::path commands = home.path() / "commands";
  testenv::ScopedEnv commands_env("FAKE_APPSERVER_COMMANDS", commands.string());
  auto turn_with_command = [](const std::string& turn, const std::string& item) {
    // The turn gets its id and a command of 60 seconds but no completion, so it stays open until
    // it is stopped or completed from outside.
    return json::array({{{"result", {{"turn", {{"id", turn}, {"status", "inProgress"}}}}}},
                        turn_started(turn),
                        {{"command", {{"seconds", 60}, {"item", item}, {"turn", turn}}}}});
  };
  // #1 and #2 count the turn/start requests in the order they arrive. That is why the second turn
  // is started only after the first one's command is seen running: otherwise the two scripts could
  // change places.
  fake.script({{"turn/start#1", turn_with_command("turn-a", "call-a")},
               {"turn/start#2", turn_with_command("turn-b", "call-b")}});
  backend::CodexAppServer client(testenv::quick_config());
  // Reads the whole file anew on each call, since the fake adds to it while the test waits.
  auto command_pids = [&] {
    std::vector<int> pids;
    std::istringstream lines(testenv::read(commands));
    for (int pid; lines >> pid;) pids.push_back(pid);
    return pids;
  };
  Turn a, b;
  std::thread ta([&] { a = run(client, "ta"); });
  ASSERT_TRUE(testenv::wait_until([&] { return command_pids().size() == 1; }));
  std::thread tb([&] { b = run(client, "tb"); });
  ASSERT_TRUE(testenv::wait_until([&] { return command_pids().size() == 2; }));
  // Thanks to the waits above, the first pid belongs to turn ta and the second to tb.
  auto pids = command_pids();
  ASSERT_EQ(pids.size(), 2u);

  EXPECT_TRUE(client.stop_turn("ta"));
  ta.join();
  // The limit of 3s is far below the command's 60 seconds, so a process gone by then was ended and
  // did not finish by itself.
  EXPECT_TRUE(testenv::process_gone(pids[0], 3s)) << "the stopped turn's command still runs";
  EXPECT_TRUE(testenv::process_alive(pids[1])) << "another turn's command was ended";

  // The other turn completes normally, and its command ends with it.
  auto conn = client.connection();
  ASSERT_TRUE(conn);
  // The script never completes turn-b, so the test plays the server's part and hands the
  // completion line to the connection itself. thr-2 is the second thread opened in this process,
  // the one of tb.
  conn->handle_line(
      R"({"method":"turn/completed","params":{"threadId":"thr-2","turn":{"id":"turn-b","status":"completed"}}})");
  tb.join();
  EXPECT_EQ(b.outcome.kind, backend::TurnOutcome::Kind::Succeeded) << b.outcome.error;
  EXPECT_TRUE(testenv::process_gone(pids[1], 3s)) << "the finished turn's command still runs";
}

TEST(CodexAppServer, TheCodexBackEndRunsItsTurnsHere) {
  testenv::TempHome home;
  AppServerFake fake;
  // The global back-end is given no client or settings by the test, so they are put in place for
  // the length of this scope. They must be there before the turn starts the server.
  testenv::ScopedAppServerConfig cfg(testenv::quick_config());
  auto ch = std::make_shared<tasks::Channel<backend::ChatBackendEvent>>();
  auto r = backend::CODEX.run_chat_turn({"t1", "hi", std::nullopt, std::nullopt}, backend::ChatEventSender(ch));
  EXPECT_EQ(r.kind, backend::TurnOutcome::Kind::Succeeded);
  EXPECT_EQ(drain(*ch), hello_turn("thr-1"));
  EXPECT_FALSE(backend::CODEX.stop_chat_turn("t1"));
}

// The connection on its own, against scripted answers to one method.
class AppServerConnection : public testing::Test {
 protected:
  AppServerFake fake;

  // Starts the fake directly, without a client, and so without a handshake: the first request of a
  // test has id 1. The script is set before the process is spawned.
  std::shared_ptr<backend::appserver::Connection> connect(const json& script) {
    fake.script(script);
    proc::Options o;
    o.argv = {testenv::appserver_fake_program().string()};
    o.in = o.out = o.err = proc::Stdio::Pipe;
    auto child = proc::spawn(o);
    EXPECT_TRUE(child);
    // The connection takes over the child here, so the process is ended through it and not by the
    // test.
    auto c = backend::appserver::Connection::start(std::move(*child));
    EXPECT_TRUE(c);
    conn = *c;
    return conn;
  }
  void TearDown() override {
    // conn is null if connect did not get as far as a connection.
    if (conn) conn->shutdown();
  }
  // Held by the fixture so that TearDown can end the server even when a failed ASSERT leaves the
  // test early.
  std::shared_ptr<backend::appserver::Connection> conn;
};

TEST_F(AppServerConnection, ResponsesAreMatchedByIdAndRead) {
  auto raw = [](std::string line) { return json{{"raw", std::move(line)}}; };
  // Each case sets either value or error, and the loop below tells success from failure by that.
  struct Case {
    std::vector<std::string> lines;  // what the server answers to the request
    std::optional<std::string> value;
    std::optional<std::string> error;
  };
  // An answer with neither result nor error counts as a result of null, and an error without a
  // message gets a fixed text. The id must be a whole number: {{id}}.0 is a float and matches
  // nothing, so that request runs into its limit.
  std::vector<Case> cases = {
      {{R"({"id":{{id}},"result":{"ok":true}})"}, R"({"ok":true})", {}},
      {{R"({"id":{{id}}})"}, "null", {}},
      {{R"({"id":{{id}},"error":{"message":"bad"}})"}, {}, "bad"},
      {{R"({"id":{{id}},"error":"bad"})"}, {}, "bad"},
      {{R"({"id":{{id}},"error":{"code":1}})"}, {}, "codex app-server returned an error"},
      // Not answers: a string or negative id, text that is not JSON, an id with
      // a method (a server request); the answer after them counts.
      {{R"({"id":"{{id}}","result":1})", R"({"id":-{{id}},"result":1})", "not json", "", "[1,2]",
        R"({"id":{{id}},"method":"x","params":{"threadId":"t"}})", R"({"id":{{id}},"result":2})"},
       "2",
       {}},
      {{R"({"id":{{id}}.0,"result":1})"}, {}, "codex app-server request timed out: probe"},
  };
  json script = json::object();
  for (size_t i = 0; i < cases.size(); ++i) {
    json actions = json::array();
    for (auto& l : cases[i].lines) actions.push_back(raw(l));
    // The key counts the requests: case 0 answers probe#1, case 1 answers probe#2, and so on. All
    // cases can then run over one connection, in order.
    script["probe#" + std::to_string(i + 1)] = actions;
  }
  connect(script);
  auto t = std::make_shared<backend::appserver::RouteQueue>();
  // Registered before the loop because the sixth case sends a server request for thread t. It
  // waits in the queue until it is read at the end.
  conn->register_route("t", t);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // The case that is meant to time out gets the short limit, while the others have 5s so that a
    // slow machine does not fail them.
    bool times_out = cases[i].error && cases[i].error->starts_with("codex app-server request timed out");
    auto r = conn->request("probe", json::object(), times_out ? 300ms : 5s);
    if (cases[i].value) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->dump(), *cases[i].value);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, *cases[i].error);
      // A refusal and a time-out are both of kind Protocol, since the connection can still be used
      // afterwards. Transport is what a request on an ended connection gives, as a later test
      // shows.
      EXPECT_EQ(r.error().kind, AppServerError::Kind::Protocol);
    }
  }
  // Ids count on from 1, the timed-out request's included.
  std::vector<int> ids;
  for (auto& r : fake.received()) ids.push_back(r.message["id"]);
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  // The server request was routed to its thread.
  auto m = t->recv_for(1s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->message["method"], "x");
}

TEST_F(AppServerConnection, NotificationsGoToTheirThread) {
  auto send = [](json params) { return json{{"send", {{"method", "note"}, {"params", params}}}}; };
  // The thread's id is found under params.turn, under params.item, straight in params or beside
  // the method. A message that names no thread goes to both routes, and one for a thread without a
  // route goes to neither.
  connect({{"go",
            {send({{"turn", {{"threadId", "a"}}}}), send({{"item", {{"threadId", "b"}}}}),
             send({{"thread_id", "nobody"}}), send({{"status", "everyone"}}),
             json{{"raw", R"({"method":"bare","threadId":"b"})"}}, json{{"result", nullptr}}}}});
  // Both routes have to exist before the request goes out, since the fake sends its messages ahead
  // of the answer.
  auto a = std::make_shared<backend::appserver::RouteQueue>();
  auto b = std::make_shared<backend::appserver::RouteQueue>();
  conn->register_route("a", a);
  conn->register_route("b", b);
  ASSERT_TRUE(conn->request("go", json::object(), 5s));
  // The queues are still open, so their end cannot be told by recv giving nothing; 100ms of
  // silence counts as the end.
  auto take = [](backend::appserver::RouteQueue& q) {
    std::vector<std::string> out;
    while (auto m = q.recv_for(100ms)) out.push_back(m->message.dump());
    return out;
  };
  EXPECT_EQ(take(*a), (std::vector<std::string>{R"({"method":"note","params":{"turn":{"threadId":"a"}}})",
                                                R"({"method":"note","params":{"status":"everyone"}})"}));
  EXPECT_EQ(take(*b), (std::vector<std::string>{R"({"method":"note","params":{"item":{"threadId":"b"}}})",
                                                R"({"method":"note","params":{"status":"everyone"}})",
                                                R"({"method":"bare","threadId":"b"})"}));

  // A newer route for a thread ends the older one's queue; the older one's
  // removal leaves the newer in place.
  auto b2 = std::make_shared<backend::appserver::RouteQueue>();
  conn->register_route("b", b2);
  EXPECT_TRUE(b->closed());
  // The queue is passed along with the id because the id alone would match the newer route, and
  // the older turn's clean-up would cut off its successor.
  conn->unregister_route("b", b);
  EXPECT_FALSE(b2->closed());
  conn->unregister_route("b", b2);
  EXPECT_TRUE(b2->closed());
}

TEST_F(AppServerConnection, ClosingFailsWaitersAndTellsEveryRouteOnce) {
  connect({{"wait", {{{"sleep_ms", 100}}, {{"exit", 7}}}}});
  auto a = std::make_shared<backend::appserver::RouteQueue>();
  conn->register_route("a", a);
  // The server exits after 100 ms without an answer. The waiter must be woken with the exit status
  // and not be left to run into its 5s limit.
  auto r = conn->request("wait", json::object(), 5s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "codex app-server exited with exit status: 7");
  auto m = a->recv_for(1s);
  ASSERT_TRUE(m);
  // The route learns of the end through a message of its own kind, with the same reason the waiter
  // got, so a turn that is only listening ends too.
  EXPECT_EQ(m->kind, backend::appserver::ServerMessage::Kind::Closed);
  EXPECT_EQ(m->reason, r.error().message);
  EXPECT_FALSE(a->recv_for(300ms));  // told once, though both the reader and the waiter saw the end
  // A request made after the end is told that the server is not running; the exit status went to
  // those who were there when it happened.
  auto again = conn->request("wait", json::object(), 5s);
  EXPECT_EQ(again.error().message, "codex app-server is not running");
  EXPECT_EQ(again.error().kind, AppServerError::Kind::Transport);
  EXPECT_TRUE(testenv::process_gone(conn->pid()));
}

// The page's stop reaches an in-process Codex turn through the chat turn, also
// before Codex has named the turn, and the turn then ends as a stopped turn
// does: with `end`.
TEST(CodexAppServer, ChatStopInterruptsAnInProcessTurn) {
  testenv::TempHome home;
  AppServerFake fake;
  fake.script(
      {{"turn/start", {{{"sleep_ms", 200}}, {{"result", {{"turn", {{"id", "turn-s"}}}}}}, turn_started("turn-s")}}});
  // In place before the app and the turn, because the chat turn reaches the server through the
  // shared Codex back-end and takes no settings from the test.
  testenv::ScopedAppServerConfig cfg(testenv::quick_config());
  testenv::RecordingSink sink;
  core::App app(core::Context{}, sink);
  auto done = std::make_shared<tasks::OneShot<core::Result>>();
  std::thread([&app, done] { done->set(chat::start_chat_turn(app, codex_turn("c1"))); }).detach();
  ASSERT_TRUE(testenv::wait_until([&] {
    auto r = fake.received();
    return !r.empty() && r.back().message.value("method", "") == "turn/start";
  }));
  // The fake is still in its 200 ms pause, so the stop has to be kept until turn-s is known.
  chat::stop_chat_turn(app, "c1");
  auto r = done->wait_for(10s);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  // The stop is no error: the session was announced before it, the interrupted turn completes, and
  // the call itself reports success.
  EXPECT_EQ(chat_kinds(sink), (std::vector<std::string>{"session_init", "turn_complete", "end"}));
  auto pids = fake.pids();
  ASSERT_EQ(pids.size(), 1u);
  auto sent = methods(fake, pids[0]);
  ASSERT_FALSE(sent.empty());
  // The interrupt is the last thing sent, so the stop reached the server and nothing followed it.
  EXPECT_EQ(sent.back(), "turn/interrupt");
}

// When the app-server cannot be started the chat turn runs the one-shot
// `codex exec` child instead, after a line on stderr that says why.
TEST(CodexAppServer, ChatTurnFallsBackToCodexExecWhenTheServerCannotStart) {
  testenv::TempHome home;
  // The same line is expected in both cases. It speaks of codex even in the first one, where codex
  // is on PATH and the program that cannot be found is the one named in server_argv.
  const std::string fallback =
      "[codex-app-server] unavailable, falling back to codex exec: codex not found on PATH (install via onboarding "
      "or https://github.com/openai/codex): No such file or directory (os error 2)\n";
  struct Case {
    const char* name;
    bool codex_on_path;
    std::vector<std::string> server_argv;
    std::optional<std::string> error;  // of the chat turn
  };
  std::vector<Case> cases = {
      // A `codex` whose app-server cannot start: exec answers the turn.
      {"the server cannot start", true, {"codex-app-server-missing"}, std::nullopt},
      // No `codex` at all: exec cannot start either, and says so.
      {"no codex on PATH",
       false,
       {"codex", "app-server"},
       "failed to spawn codex: No such file or directory (os error 2)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The optional lets the two branches build it from different lists and still keeps it alive to
    // the end of the case.
    std::optional<testenv::FakePath> path;
    if (c.codex_on_path) path.emplace(std::initializer_list<std::string>{"codex"});
    else path.emplace(std::initializer_list<std::string>{});
    testenv::TempDir tmp;
    // The fake codex writes its arguments to this file, so a missing file shows that it was not
    // run.
    testenv::ScopedEnv args_file("FAKE_CODEX_ARGS", (tmp.path() / "args").string());
    backend::AppServerConfig cfg_value = testenv::quick_config();
    cfg_value.argv = c.server_argv;
    testenv::ScopedAppServerConfig cfg(cfg_value);
    testenv::RecordingSink sink;
    core::App app(core::Context{}, sink);
    testing::internal::CaptureStderr();
    auto r = chat::start_chat_turn(app, codex_turn("f1"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, fallback);
    // The chat turn goes through the shared client, and the failed start must not leave a
    // connection in it.
    EXPECT_EQ(backend::CodexAppServer::instance().connection(), nullptr);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_FALSE(std::filesystem::exists(tmp.path() / "args"));
      // What follows looks at a turn that ran, and here exec could not be started.
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(testenv::recorded_args(tmp.path() / "args").at(0), "exec");
    auto k = chat_kinds(sink);
    // Makes the index k.size() - 2 valid. The events in the middle are left open; just the first
    // and the last two are fixed.
    ASSERT_GE(k.size(), 3u);
    EXPECT_EQ(k.front(), "session_init");
    EXPECT_EQ(k[k.size() - 2], "turn_complete");
    EXPECT_EQ(k.back(), "end");
  }
}
