/*
 * Runs automations from start to finish against fake agent programs, with HOME in a temporary
 * directory and a recording sink and notifier in place of the real ones. A test saves definitions,
 * sets environment variables that tell the fake agent what to do, calls run_automation_internal,
 * then inspects the run file, events, notifications and recorded arguments. The run reads its
 * definition from disk and the agent inherits the environment, so both must be set up before the
 * call. Tests about process clean-up mark the environment and search /proc for whatever still
 * carries the mark.
 */
#include "automations/run.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "automations/protocol.h"
#include "base/event_sink.h"
#include "base/ids.h"
#include "base/process.h"
#include "base/streamed_child.h"
#include "base/tasks.h"
#include "support/fake_agents.h"
#include "support/recording_sink.h"
#include "support/test_env.h"
#include "support/wait.h"

using namespace automations;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testenv::ScopedEnv;

namespace claude_out = testenv::claude_lines;  // Claude Code's output lines

namespace {

// Stores each notification before deciding whether to fail, so shown() counts attempts, including
// the refused one. The mutex lets a run on another thread notify while the test reads.
class RecordingNotifier : public platform::Notifier {
 public:
  std::expected<void, std::string> notify(const std::string& title, const std::string& body) override {
    std::lock_guard lk(m_);
    shown_.push_back({title, body});
    // The new entry is already in the list, so size 1 means this is the first call.
    if (fail_first_ && shown_.size() == 1) return std::unexpected(std::string("no server"));
    return {};
  }
  std::vector<Notification> shown() {
    std::lock_guard lk(m_);
    return shown_;
  }
  bool fail_first_ = false;

 private:
  std::mutex m_;
  std::vector<Notification> shown_;
};

// Fields are given by position and must follow the order in AutomationDef. The name is derived
// from the id: a becomes "name a".
AutomationDef def(const std::string& id, const std::string& backend = "claude", const std::string& body = "check") {
  return AutomationDef{id, "name " + id, body, "0 9 * * *", backend, true, "2025-03-01T09:00:00+00:00"};
}

// Member order matters. The temporary home comes first because args_file is built from it and
// args_env from args_file. Members are destroyed in reverse, so the application goes before the
// sink it was given and before the home directory is removed.
class AutomationRunTest : public ::testing::Test {
 protected:
  testenv::TempHome home;
  testenv::FakePath path;
  testenv::RecordingSink sink;
  std::shared_ptr<RecordingNotifier> notes = std::make_shared<RecordingNotifier>();
  std::unique_ptr<core::App> app;
  fs::path args_file = home.path() / "args";
  ScopedEnv args_env{"FAKE_CLAUDE_ARGS", args_file.string()};

  void SetUp() override { start_app(20s); }
  // Builds a new application with the given time limit. SetUp uses 20 s, and a test may call this
  // again for a shorter limit. The notifier is set on the application, so it has to be set again
  // for each new one.
  void start_app(std::chrono::milliseconds limit) {
    core::Context ctx;
    ctx.automation_run_limit = limit;
    app = std::make_unique<core::App>(ctx, sink);
    set_notifier(*app, notes);
  }
  // Turns each automation event into "id:status", for example "a:running", in the order the sink
  // returns them.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (auto& e : sink.named(kAutomationEvent))
      out.push_back(e.payload["id"].get<std::string>() + ":" + e.payload["status"].get<std::string>());
    return out;
  }
  fs::path run_path(const std::string& id) { return home.path() / ".zudozudevu" / run_file(id); }
};

// Command lines of the processes (other than this one) whose environment holds
// ZZ_TEST_MARK=mark: what a run started and left behind.
std::vector<std::string> marked_processes(const std::string& mark) {
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator("/proc")) {
    // The environment is inherited by children even when they move to another session or lose
    // their parent, so this finds processes that a search by process group or parent would miss.
    std::string env = testenv::read(e.path() / "environ");
    if (e.path().filename() != std::to_string(getpid()) && env.find("ZZ_TEST_MARK=" + mark) != std::string::npos)
      left.push_back(testenv::read(e.path() / "cmdline"));
  }
  return left;
}

// What is still there of the marked processes 3 s after the run (what a killed
// process needs to go on a loaded machine); the tools sleep far longer.
std::vector<std::string> marked_processes_left(const std::string& mark) {
  std::vector<std::string> left;
  // Each poll replaces the list, so what is returned is the last look: empty if all went in time,
  // otherwise the processes still there.
  testenv::wait_until([&] { return (left = marked_processes(mark)).empty(); }, 3s, 50ms);
  return left;
}

}  // namespace

TEST_F(AutomationRunTest, SuccessfulReplyNotifiesDisablesAndIsStored) {
  // The automation under test is second, so the later checks also show that switching it off
  // leaves its neighbour enabled. Its instructions begin with --version to look like an option.
  ASSERT_TRUE(save_defs({def("other"), def("a", "claude", "--version\nand more")}));
  ScopedEnv out("FAKE_CLAUDE_STDOUT",
                claude_out::reply("Status ok\n<<notify: Build done | three tests fixed>>\n<<automation:disable>>\n"));
  // The file announces the run when the event is sent.
  std::string status_at_event;
  // The callback reads the run file at the moment of the event, which shows that the running state
  // is written before it is announced.
  sink.on_emit([&](const testenv::RecordingSink::Event& e) {
    if (e.payload["status"] == "running") status_at_event = load_run("a").last_status.value_or("");
  });
  ASSERT_TRUE(run_automation_internal(*app, "a"));

  EXPECT_EQ(events(), (std::vector<std::string>{"a:running", "a:done"}));
  EXPECT_EQ(status_at_event, "running");
  AutomationRun r = load_run("a");
  EXPECT_EQ(r.last_status, "success");
  // Each of the two markers is cut out without its line feed. Three line feeds remain, as the
  // stored text is not trimmed.
  EXPECT_EQ(r.last_output, "Status ok\n\n\n");
  EXPECT_EQ(r.session_id, "sess-1");
  ASSERT_EQ(r.recent_runs.size(), 1u);
  EXPECT_EQ(r.recent_runs[0].output, r.last_output);
  EXPECT_EQ(r.recent_runs[0].at, r.last_run);
  EXPECT_EQ(notes->shown(), (std::vector<Notification>{{"Build done", "three tests fixed"}}));
  auto defs = load_defs();
  ASSERT_TRUE(defs);
  ASSERT_EQ(defs->size(), 2u);
  EXPECT_TRUE((*defs)[0].enabled);
  EXPECT_FALSE((*defs)[1].enabled);
  // Apart from enabled, every field must come through the rewrite of the file unchanged.
  EXPECT_EQ((*defs)[1], (AutomationDef{def("a", "claude", "--version\nand more").id, "name a", "--version\nand more",
                                       "0 9 * * *", "claude", false, "2025-03-01T09:00:00+00:00"}));
  // The instructions, protocol appended, are the prompt after the end of the options.
  auto args = testenv::recorded_args(args_file);
  ASSERT_GE(args.size(), 2u);
  // Without the end-of-options mark, the agent could take instructions starting with --version as
  // an option.
  EXPECT_EQ(args[args.size() - 2], "--");
  EXPECT_EQ(args.back(), "--version\nand more" + std::string(AUTOMATION_PROTOCOL));
  EXPECT_TRUE(fs::is_directory(home.path() / ".zudozudevu"));
}

TEST_F(AutomationRunTest, MarkersCountOnlyForSuccess) {
  ASSERT_TRUE(save_defs({def("a")}));
  {
    ScopedEnv out("FAKE_CLAUDE_STDOUT", claude_out::reply("failed <<notify: T | b>> <<automation:disable>>"));
    ScopedEnv code("FAKE_CLAUDE_EXIT", "1");
    // The call succeeds although the agent exits with 1: its result says that the run took place
    // and was recorded, while the agent's failure is in last_status.
    ASSERT_TRUE(run_automation_internal(*app, "a"));
  }
  EXPECT_EQ(load_run("a").last_status, "error");
  // The markers are still removed from a failed reply, though they have no effect. The spaces
  // before and between them stay, hence two.
  EXPECT_EQ(load_run("a").last_output, "failed  ");
  EXPECT_TRUE(load_defs()->at(0).enabled);
  EXPECT_TRUE(notes->shown().empty());

  // A blank reply keeps standard error, stripped; notifications switched off show nothing.
  testenv::write(home.path() / ".zudozudevu" / "settings.json", R"({"notificationsEnabled":false})");
  {
    // A reply of white space counts as blank, so the output comes from standard error. The exit
    // code is 0 and the run is still a success.
    ScopedEnv out("FAKE_CLAUDE_STDOUT", claude_out::reply(" \n"));
    ScopedEnv err("FAKE_CLAUDE_STDERR", "warning <<notify: T | b>>!");
    ASSERT_TRUE(run_automation_internal(*app, "a"));
  }
  EXPECT_EQ(load_run("a").last_status, "success");
  EXPECT_EQ(load_run("a").last_output, "warning !");
  {
    ScopedEnv out("FAKE_CLAUDE_STDOUT", claude_out::reply("<<notify: T | b>>"));
    ASSERT_TRUE(run_automation_internal(*app, "a"));
  }
  EXPECT_TRUE(notes->shown().empty());
  // All three runs are in the history, the failed one included.
  EXPECT_EQ(load_run("a").recent_runs.size(), 3u);
}

// A run that fails without a reply keeps the agent's reason as chat turns and
// Telegram do: its last lines of standard error, without the stack frames.
TEST_F(AutomationRunTest, AFailureWithoutAReplyKeepsTheAgentsReason) {
  ASSERT_TRUE(save_defs({def("a")}));
  ScopedEnv out("FAKE_CLAUDE_STDOUT", "");
  ScopedEnv code("FAKE_CLAUDE_EXIT", "1");
  ScopedEnv err("FAKE_CLAUDE_STDERR",
                "starting\nloading\nretrying\nError: connect ENETUNREACH 160.79.104.10:443\n"
                "    at TCPConnectWrap.afterConnect (node:net:1555:16)\n");
  ASSERT_TRUE(run_automation_internal(*app, "a"));
  EXPECT_EQ(load_run("a").last_status, "error");
  // Stack frames are dropped before the last three lines are taken. Taken the other way round, the
  // frame would use up one of the three and "loading" would be lost.
  EXPECT_EQ(load_run("a").last_output, "loading\nretrying\nError: connect ENETUNREACH 160.79.104.10:443");
}

TEST_F(AutomationRunTest, NotificationFailureStopsNoOther) {
  ASSERT_TRUE(save_defs({def("a")}));
  notes->fail_first_ = true;
  ScopedEnv out("FAKE_CLAUDE_STDOUT", claude_out::reply("<<notify: one | 1>><<notify: two | 2>>"));
  ASSERT_TRUE(run_automation_internal(*app, "a"));
  // Two attempts were made: the notifier refused the first, and the second was still sent. The
  // refusal does not turn the run into an error either.
  EXPECT_EQ(notes->shown().size(), 2u);
  EXPECT_EQ(load_run("a").last_status, "success");
}

TEST_F(AutomationRunTest, FailuresBeforeTheRunRecordNothing) {
  // No definitions file exists yet, which reads as an empty list, so the answer is the same as for
  // an unknown id in an existing file.
  EXPECT_EQ(run_automation_internal(*app, "x").error(), "automation x not found");
  ASSERT_TRUE(save_defs({def("a")}));
  EXPECT_EQ(run_automation_internal(*app, "x").error(), "automation x not found");
  EXPECT_FALSE(fs::exists(run_path("x")));
  testenv::write(home.path() / ".zudozudevu" / "automations.json", "{");
  EXPECT_EQ(run_automation_internal(*app, "a").error().rfind("automations.json malformed: ", 0), 0u);
  // All the failures above came before the run was announced, so no "running" is left without a
  // "done".
  EXPECT_TRUE(events().empty());
}

TEST_F(AutomationRunTest, UnknownBackendIsARecordedError) {
  AutomationRun before;
  before.session_id = "keep";
  ASSERT_TRUE(save_run("g", before));
  ASSERT_TRUE(save_defs({def("g", "gemini")}));
  // The definition itself loads, so the run starts and the bad backend is found inside it. That
  // makes it a recorded error with both events, not an error of the call.
  ASSERT_TRUE(run_automation_internal(*app, "g"));
  AutomationRun r = load_run("g");
  EXPECT_EQ(r.last_status, "error");
  EXPECT_EQ(r.last_output, "spawn failed: unknown backend: gemini");
  // A run that brings no session id of its own must not erase the stored one.
  EXPECT_EQ(r.session_id, "keep");
  EXPECT_EQ(events(), (std::vector<std::string>{"g:running", "g:done"}));
}

TEST_F(AutomationRunTest, ASessionIdIsNeverAnOption) {
  AutomationRun before;
  // Starts with a hyphen, so a command line would read it as an option and not as the id to
  // resume.
  before.session_id = "-c=notify=[\"touch\",\"/tmp/x\"]";
  ASSERT_TRUE(save_run("opt", before));
  ASSERT_TRUE(save_defs({def("opt", "codex")}));
  // The fake codex records its arguments in the same file, so the absence of that file proves it
  // was not started.
  ScopedEnv codex_args("FAKE_CODEX_ARGS", args_file.string());
  ASSERT_TRUE(run_automation_internal(*app, "opt"));
  AutomationRun r = load_run("opt");
  EXPECT_EQ(r.last_status, "error");
  EXPECT_EQ(r.last_output, "spawn failed: invalid session id: " + *before.session_id);
  EXPECT_EQ(r.session_id, before.session_id);  // "Start fresh" clears it
  EXPECT_FALSE(fs::exists(args_file)) << "the agent was started";
}

TEST_F(AutomationRunTest, TimeLimitKillsTheWholeGroup) {
  // Replaces the application made in SetUp, whose limit of 20 s would make the test slow.
  start_app(1s);
  ASSERT_TRUE(save_defs({def("slow")}));
  AutomationRun before;
  before.session_id = "keep";
  ASSERT_TRUE(save_run("slow", before));
  // Everything the run starts inherits this mark; none of it may be left.
  std::string mark = "zz-automation-" + ids::uuid_v4();
  ScopedEnv marker("ZZ_TEST_MARK", mark);
  ScopedEnv sleep("FAKE_CLAUDE_SLEEP", "300");  // a tool in a session of its own
  ScopedEnv linger("FAKE_CLAUDE_LINGER", "30");
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_automation_internal(*app, "slow"));
  // Far below the 300 s and 30 s for which the children would sleep, so passing means the run did
  // not wait for them to end.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);
  AutomationRun r = load_run("slow");
  EXPECT_EQ(r.last_status, "error");
  // The message is fixed text: it says 10 minutes although the limit in this test is 1 s.
  EXPECT_EQ(r.last_output, "spawn failed: automation run exceeded 10 minutes — aborted");
  EXPECT_EQ(r.session_id, "keep");
  auto left = marked_processes_left(mark);
  EXPECT_TRUE(left.empty()) << left.size() << " left, first: " << (left.empty() ? "" : left[0]);
}

TEST_F(AutomationRunTest, LeftoversEndWithAFinishedRun) {
  ASSERT_TRUE(save_defs({def("quick")}));
  std::string mark = "zz-automation-" + ids::uuid_v4();
  ScopedEnv marker("ZZ_TEST_MARK", mark);
  ScopedEnv reply("FAKE_CLAUDE_STDOUT", claude_out::reply("done"));
  // A background child of the agent that keeps its output open after it exits.
  ScopedEnv linger("FAKE_CLAUDE_LINGER", "30");
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_automation_internal(*app, "quick"));
  // Waiting for the end of the output would last until the background child closes it after 30 s,
  // or until the 20 s limit. Ending within 10 s rules out both.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);  // not held to the time limit
  AutomationRun r = load_run("quick");
  EXPECT_EQ(r.last_status, "success");
  EXPECT_EQ(r.last_output, "done");
  auto left = marked_processes_left(mark);
  EXPECT_TRUE(left.empty()) << left.size() << " left, first: " << (left.empty() ? "" : left[0]);
}

TEST_F(AutomationRunTest, RunsInProgressEndWithTheApplication) {
  ASSERT_TRUE(save_defs({def("long")}));
  std::string mark = "zz-automation-" + ids::uuid_v4();
  ScopedEnv marker("ZZ_TEST_MARK", mark);
  ScopedEnv sleep("FAKE_CLAUDE_SLEEP", "300");  // a tool in a session of its own
  // The call blocks until the agent ends, so it needs its own thread while the test waits and then
  // stops it.
  std::thread run([&] { (void)run_automation_internal(*app, "long"); });
  // Wait until the agent's tool runs.
  const std::string tool = std::string("sleep") + '\0' + "300" + '\0';  // its command line
  bool started = testenv::wait_until(
      [&] {
        auto marked = marked_processes(mark);
        return std::find(marked.begin(), marked.end(), tool) != marked.end();
      },
      30s, 50ms);
  EXPECT_TRUE(started) << marked_processes(mark).size() << " marked processes";
  auto t0 = std::chrono::steady_clock::now();
  // What the application does on its way out: unattended runs are streamed children.
  streamed_child::end_all();
  run.join();  // also when the wait failed: a joinable thread would end the test program
  if (!started) return;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  // An agent stopped from outside leaves a finished record with an error, not one that stays at
  // "running".
  EXPECT_EQ(load_run("long").last_status, "error");
  auto left = marked_processes_left(mark);
  EXPECT_TRUE(left.empty()) << left.size() << " left, first: " << (left.empty() ? "" : left[0]);
}

TEST_F(AutomationRunTest, ConcurrentFiresRunOnce) {
  ASSERT_TRUE(save_defs({def("a")}));
  // Keeps the first run busy for a second so that the next call meets it.
  ScopedEnv sleep("FAKE_CLAUDE_SLEEP", "1");
  tasks::OneShot<bool> started;
  sink.on_emit([&](const testenv::RecordingSink::Event& e) {
    if (e.payload["status"] == "running") started.set(true);
  });
  std::expected<void, std::string> first;
  std::thread t([&] { first = run_automation_internal(*app, "a"); });
  // The second call waits for the running event; without that, either call could come first and
  // the checks on first and second would be a matter of chance.
  ASSERT_TRUE(started.wait_for(10s));
  auto second = run_automation_internal(*app, "a");
  // The result in first is written by the thread, so it may be read only after the join.
  t.join();
  EXPECT_TRUE(first);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "automation a already running — skipping duplicate fire");
  // The refused call sends no events, and the next check shows that it adds no record.
  EXPECT_EQ(events(), (std::vector<std::string>{"a:running", "a:done"}));
  EXPECT_EQ(load_run("a").recent_runs.size(), 1u);
  // Once the first has ended, the id runs again.
  EXPECT_TRUE(run_automation_internal(*app, "a"));
}

TEST_F(AutomationRunTest, OutputKeepsTwoThousandCharacters) {
  ASSERT_TRUE(save_defs({def("a")}));
  // The three units take one, two and four bytes. Keeping 2000 of each means 2000, 4000 and 8000
  // bytes, which shows that the limit counts characters and that none is cut in half.
  for (const std::string& unit : {std::string("x"), std::string("\xC3\xA9"), std::string("\xF0\x9F\x98\x80")}) {
    std::string reply;
    for (int i = 0; i < 5000; ++i) reply += unit;
    ScopedEnv out("FAKE_CLAUDE_STDOUT", claude_out::reply(reply));
    ASSERT_TRUE(run_automation_internal(*app, "a"));
    std::string want;
    for (int i = 0; i < 2000; ++i) want += unit;
    AutomationRun r = load_run("a");
    EXPECT_EQ(r.last_output, want) << unit;
    ASSERT_FALSE(r.recent_runs.empty());
    EXPECT_EQ(r.recent_runs.back().output, want);
  }
}

TEST_F(AutomationRunTest, ElevenRunsKeepTheLastTen) {
  ASSERT_TRUE(save_defs({def("a")}));
  AutomationRun before;
  // Fills the history to its limit with t0 to t9, so the next run has to push one out.
  for (int i = 0; i < 10; ++i) before.recent_runs.push_back({"t" + std::to_string(i), "success", "old"});
  ASSERT_TRUE(save_run("a", before));
  ASSERT_TRUE(run_automation_internal(*app, "a"));
  AutomationRun r = load_run("a");
  ASSERT_EQ(r.recent_runs.size(), 10u);
  EXPECT_EQ(r.recent_runs.front().at, "t1");
  // No reply was set, so this is the fake agent's default text and identifies the new run at the
  // end of the list.
  EXPECT_EQ(r.recent_runs.back().output, "Hello from claude");
}

TEST_F(AutomationRunTest, SessionCapturedOnceThenResumed) {
  ASSERT_TRUE(save_defs({def("a")}));
  {
    ScopedEnv out("FAKE_CLAUDE_STDOUT", claude_out::reply("first", "s-first"));
    ScopedEnv code("FAKE_CLAUDE_EXIT", "3");  // captured from failed runs too
    ASSERT_TRUE(run_automation_internal(*app, "a"));
  }
  EXPECT_EQ(load_run("a").session_id, "s-first");
  {
    // The second reply carries a different session id. The stored one must win, or later runs
    // would move to another conversation.
    ScopedEnv out("FAKE_CLAUDE_STDOUT", claude_out::reply("second", "s-second"));
    ASSERT_TRUE(run_automation_internal(*app, "a"));
  }
  EXPECT_EQ(load_run("a").session_id, "s-first");
  auto args = testenv::recorded_args(args_file);
  // No session was known at the first run, so this option comes from the second.
  auto it = std::find(args.begin(), args.end(), "--resume");
  ASSERT_NE(it, args.end());
  ASSERT_NE(it + 1, args.end());
  EXPECT_EQ(*(it + 1), "s-first");
}

TEST_F(AutomationRunTest, DisableWhileTheFileChanges) {
  ScopedEnv out("FAKE_CLAUDE_STDOUT", claude_out::reply("done <<automation:disable>> <<notify: T | b>>"));
  // Deleted while it runs: nothing to switch off, the run is recorded as usual.
  ASSERT_TRUE(save_defs({def("a")}));
  // The running event is sent after the definition has been read, so the run goes on with its own
  // copy while the file changes underneath it.
  sink.on_emit([&](const testenv::RecordingSink::Event& e) {
    if (e.payload["status"] == "running") (void)save_defs({def("b")});
  });
  ASSERT_TRUE(run_automation_internal(*app, "a"));
  EXPECT_EQ(load_run("a").last_status, "success");
  // Still just the new entry: the switch-off did not write the deleted automation back.
  EXPECT_EQ(load_defs()->size(), 1u);
  EXPECT_EQ(notes->shown().size(), 1u);

  // Damaged while it runs: the switch-off fails and nothing is shown.
  ASSERT_TRUE(save_defs({def("a")}));
  sink.on_emit([&](const testenv::RecordingSink::Event& e) {
    if (e.payload["status"] == "running") testenv::write(home.path() / ".zudozudevu" / "automations.json", "[{]");
  });
  // The call still succeeds. The failed switch-off is stored in the run record, where it takes the
  // place of the agent's reply.
  ASSERT_TRUE(run_automation_internal(*app, "a"));
  AutomationRun r = load_run("a");
  EXPECT_EQ(r.last_status, "error");
  ASSERT_TRUE(r.last_output);
  EXPECT_EQ(r.last_output->rfind("completed, but failed to disable automation: automations.json malformed: ", 0), 0u)
      << *r.last_output;
  ASSERT_FALSE(r.recent_runs.empty());
  EXPECT_EQ(r.recent_runs.back().output, r.last_output);
  // The count is unchanged from the first half, so the switch-off comes before the notifications
  // and its failure holds them back.
  EXPECT_EQ(notes->shown().size(), 1u);
  // The damaged file is left as it was found, so a user's half-finished edit is not overwritten.
  EXPECT_EQ(testenv::read(home.path() / ".zudozudevu" / "automations.json"), "[{]");
}

TEST(AutomationRecentRuns, PushKeepsTen) {
  std::vector<AutomationRunRecord> runs;
  // Twelve pushes of "0" to "11" drop the two oldest, which leaves "2" in front.
  for (int i = 0; i < 12; ++i) push_recent_run(runs, std::to_string(i), "success", "o");
  ASSERT_EQ(runs.size(), 10u);
  EXPECT_EQ(runs.front().at, "2");
  EXPECT_EQ(runs.back().at, "11");
}
