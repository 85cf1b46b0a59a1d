/*
 * Checks how agent output becomes a reply, how the claude and codex backends are run and stopped,
 * and how the app's working folder is found and made. Tests that run an agent first put a
 * temporary home and fake agent programs in place, then create the working folder, because a run
 * fails without it. Environment variables steer the fakes, and files the fakes write (prompt,
 * arguments, process ids) show what reached them. Environment and child processes belong to the
 * whole test process, so each setting is held by an object whose scope covers just the runs it is
 * meant for.
 */
#include "chat/agent.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "base/event_sink.h"
#include "base/streamed_child.h"
#include "base/tasks.h"
#include "support/fake_agents.h"
#include "support/process_groups.h"
#include "support/recording_sink.h"
#include "support/test_env.h"
#include "support/wait.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace claude_out = testenv::claude_lines;  // Claude Code's output lines

namespace {

const std::string kWarn = "\xE2\x9A\xA0\xEF\xB8\x8F ";  // the warning sign and its space

// A result line that reports failure; its "error" text is what the expected replies show after
// kWarn.
const std::string kFailed = R"({"type":"result","subtype":"error_during_execution","is_error":true,"error":"boom"})";

// Codex exec lines.
std::string message(const std::string& id, const std::string& t) {
  // Both arguments are pasted in without JSON escaping, so a quote, backslash or line feed in them
  // would make the line invalid.
  return R"({"type":"item.completed","item":{"id":")" + id + R"(","type":"agent_message","text":")" + t + R"("}})";
}
const std::string kTurnFailed = R"({"type":"turn.failed","error":{"message":"quota exceeded"}})";

// The ending follows the last line too: {"a", "b"} gives "a\nb\n". A case that needs an
// unterminated last line has to join its lines by hand.
std::string lines(std::initializer_list<std::string> ls, const std::string& end = "\n") {
  std::string out;
  for (auto& l : ls) out += l + end;
  return out;
}

// Pids of live processes whose command line is exactly these arguments.
std::vector<int> processes_running(const std::vector<std::string>& argv) {
  std::string want;
  // /proc/<pid>/cmdline ends each argument with a NUL byte, so {"sleep", "97.5"} must become
  // "sleep\0" followed by "97.5\0". The character '\0' is appended here; the string literal "\0"
  // would add nothing.
  for (auto& a : argv) want += a + '\0';
  std::vector<int> found;
  for (auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    // Process folders have names made of digits alone; skipping the other entries also keeps
    // std::stoi from throwing.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (testenv::read(e.path() / "cmdline") == want) found.push_back(std::stoi(name));  // empty for zombies
  }
  return found;
}

// Children of this process, zombies included.
std::vector<int> own_children() {
  std::vector<int> found;
  std::string me = std::to_string(::getpid());
  for (auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = testenv::read(e.path() / "stat");
    // The program name stands in parentheses and may itself contain spaces or ')', as in "12 (a)
    // b) S 7", so the search runs from the end.
    auto close = stat.rfind(')');
    // Also covers an empty read: npos + 4 would wrap round to 3, and substr(3) on an empty string
    // throws.
    if (close == std::string::npos) continue;
    // After ") " come the state and the parent pid.
    std::string rest = stat.substr(close + 4);
    // The whole field is compared, so parent 123 does not match process 12.
    if (rest.substr(0, rest.find(' ')) == me) found.push_back(std::stoi(name));
  }
  return found;
}

// Sends the command through dispatch and blocks for its answer, turning ten seconds of silence
// into an error. The callback shares ownership of the slot it fills.
core::Result get_app_cwd() {
  testenv::RecordingSink sink;
  core::App application(core::Context{}, sink);
  auto done = std::make_shared<tasks::OneShot<core::Result>>();
  EXPECT_TRUE(core::dispatch(application, "get_app_cwd", json::object(), [done](core::Result r) { done->set(r); }));
  auto r = done->wait_for(10s);
  return r ? *r : std::unexpected(std::string("no answer"));
}

}  // namespace

// Blocks are joined by a blank line, and the start of a new block is enough to separate them, with
// no stop event between. An error line counts only while the text so far is blank: after "  " it
// replaces the spaces, after "kept" it is dropped. Text that follows an error reply is added to it
// as a further block.
TEST(Agent, ExtractReplyFoldsTextAndErrors) {
  struct Case {
    const char* name;
    const char* backend;
    std::string out, want;
  } cases[] = {
      {"two blocks", "claude",
       lines({claude_out::text_block(0), claude_out::text_delta(0, "one"), claude_out::block_stop(0),
              claude_out::text_block(1), claude_out::text_delta(1, "two"), claude_out::block_stop(1)}),
       "one\n\ntwo"},
      {"crlf like lf", "claude",
       lines({claude_out::text_block(0), claude_out::text_delta(0, "a"), claude_out::text_block(1),
              claude_out::text_delta(1, "b")},
             "\r\n"),
       "a\n\nb"},
      {"no final line feed", "claude", claude_out::text_block(0) + "\n" + claude_out::text_delta(0, "tail"), "tail"},
      {"no text events", "claude", lines({R"({"type":"system","subtype":"init","session_id":"s"})", "", "junk"}), ""},
      {"untrimmed", "claude", lines({claude_out::text_block(0), claude_out::text_delta(0, " padded\n")}), " padded\n"},
      {"error replaces spaces", "claude", lines({claude_out::text_block(0), claude_out::text_delta(0, "  "), kFailed}),
       kWarn + "boom"},
      {"error after text ignored", "claude",
       lines({claude_out::text_block(0), claude_out::text_delta(0, "kept"), kFailed}), "kept"},
      {"text after an error reply", "claude",
       lines({kFailed, claude_out::text_block(0), claude_out::text_delta(0, "late")}), kWarn + "boom\n\nlate"},
      {"codex messages", "codex", lines({message("a", "first"), message("b", "second")}), "first\n\nsecond"},
      {"codex failed turn", "codex", lines({kTurnFailed}), kWarn + "quota exceeded"},
  };
  for (auto& c : cases) {
    auto r = agent::extract_reply(c.backend, c.out);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, c.want) << c.name;
  }
  // Backend ids are matched by exact case, and an unknown one is an error even when there is no
  // output to read.
  EXPECT_EQ(agent::extract_reply("gpt", "").error(), "unknown backend: gpt");
  EXPECT_EQ(agent::extract_reply("Claude", "").error(), "unknown backend: Claude");
  EXPECT_EQ(agent::extract_session_id("gpt", R"({"type":"system","subtype":"init","session_id":"s"})"), std::nullopt);
  EXPECT_EQ(agent::build_resumable("gpt", "hi", std::nullopt).error(), "unknown backend: gpt");
}

TEST(Agent, RunCollectWithTheFakeAgents) {
  testenv::TempHome home;
  testenv::FakePath path;
  fs::create_directories(agent::agent_cwd());

  // A prompt that looks like an option must still be taken as a prompt.
  auto claude = agent::run_collect("claude", "-x", std::nullopt);
  ASSERT_TRUE(claude) << claude.error();
  EXPECT_EQ(claude->reply, "Hello from claude");
  EXPECT_EQ(claude->session_id, "4f0c6f4e-6a8e-4a38-9d0b-2f1f3c7d9b11");

  auto codex = agent::run_collect("codex", "hi", "0199a213-81c0-7800-8aa1-bbab2a035a53");
  ASSERT_TRUE(codex) << codex.error();
  EXPECT_EQ(codex->reply, "Hello from codex");
  EXPECT_EQ(codex->session_id, "0199a213-81c0-7800-8aa1-bbab2a035a53");

  // Text on standard output wins, even with exit code 3 and something on standard error. Without
  // any output, trimmed standard error stands in behind the warning sign: of "a", "b", "c",
  // "Error: d" and a stack frame, the frame is dropped first and the last three lines remain. If
  // that is blank too, the reply is "(empty response)". The byte FF is not valid UTF-8 and comes
  // back as U+FFFD, the bytes EF BF BD.
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string reply;
  } cases[] = {
      {"stderr stands in",
       {{"FAKE_CLAUDE_STDOUT", ""}, {"FAKE_CLAUDE_STDERR", " \n not signed in \n"}},
       kWarn + "not signed in"},
      {"only its last lines, without stack frames",
       {{"FAKE_CLAUDE_STDOUT", ""}, {"FAKE_CLAUDE_STDERR", "a\nb\nc\nError: d\n    at f (x.js:1:2)\n"}},
       kWarn + "b\nc\nError: d"},
      {"nothing at all", {{"FAKE_CLAUDE_STDOUT", ""}, {"FAKE_CLAUDE_STDERR", " \n"}}, "(empty response)"},
      {"blank reply",
       {{"FAKE_CLAUDE_STDOUT", lines({claude_out::text_block(0), claude_out::text_delta(0, "  ")})}},
       "(empty response)"},
      {"failure keeps the reply", {{"FAKE_CLAUDE_EXIT", "3"}, {"FAKE_CLAUDE_STDERR", "warning"}}, "Hello from claude"},
      {"invalid UTF-8",
       {{"FAKE_CLAUDE_STDOUT", lines({claude_out::text_block(0), claude_out::text_delta(0, "a\xff")})}},
       "a\xEF\xBF\xBD"},
  };
  for (auto& c : cases) {
    // The guards live for one pass of the loop, so that one case's variables do not reach the
    // next.
    std::vector<std::unique_ptr<testenv::ScopedEnv>> env;
    for (auto& [k, v] : c.env) env.push_back(std::make_unique<testenv::ScopedEnv>(k, v));
    auto r = agent::run_collect("claude", "hi", std::nullopt);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->reply, c.reply) << c.name;
  }

  EXPECT_EQ(agent::run_collect("gpt", "hi", std::nullopt).error(), "unknown backend: gpt");
  {
    // A missing program and a missing working folder give the same system text. This scope must
    // therefore end before the folder check below, which needs the fake claude to be found again.
    testenv::FakePath none({});
    EXPECT_EQ(agent::run_collect("codex", "hi", std::nullopt).error(),
              "failed to run codex: No such file or directory (os error 2)");
  }
  // The missing working folder is a start failure too.
  fs::remove(agent::agent_cwd());
  EXPECT_EQ(agent::run_collect("claude", "hi", std::nullopt).error(),
            "failed to run claude: No such file or directory (os error 2)");
}

TEST(Agent, BuiltCommandRunsInTheAppFolderWithTheFullOutput) {
  testenv::TempHome home;
  testenv::FakePath path;
  fs::create_directories(home.path() / ".zudozudevu");
  testenv::TempDir rec;
  testenv::ScopedEnv args("FAKE_CLAUDE_ARGS", (rec.path() / "args").string());
  testenv::ScopedEnv err("FAKE_CLAUDE_STDERR", "note");
  testenv::ScopedEnv code("FAKE_CLAUDE_EXIT", "2");

  auto cmd = agent::build_resumable("claude", "--help me", "prev-session");
  ASSERT_TRUE(cmd);
  // This overload takes a built command and hands back the exit status and both streams as they
  // are; exit code 2 is a result here, not an error.
  auto out = agent::run_collect(*cmd);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->status.code, 2);
  EXPECT_EQ(out->err, "note");
  // The fake reports its working folder in the init line.
  EXPECT_NE(out->out.find("\"cwd\":\"" + (home.path() / ".zudozudevu").string() + "\""), std::string::npos);
  auto recorded = testenv::recorded_args(rec.path() / "args");
  // Guards the call to back(), which is undefined on an empty vector.
  ASSERT_GE(recorded.size(), 2u);
  EXPECT_EQ(recorded.back(), "--help me");
  EXPECT_NE(std::find(recorded.begin(), recorded.end(), "prev-session"), recorded.end());
}

TEST(Agent, TimeLimitEndsTheWholeGroupAndReaps) {
  testenv::TempHome home;
  testenv::FakePath path;
  fs::create_directories(agent::agent_cwd());
  // A length nobody else sleeps for, so the fake's own child can be found.
  std::string seconds = "97." + std::to_string(::getpid() % 1000);
  // Process 41234 gives "97.234"; the same string is searched for in /proc at the end.
  testenv::ScopedEnv sleep("FAKE_CLAUDE_SLEEP", seconds);
  testenv::ScopedEnv group("FAKE_CLAUDE_GROUP", (home.path() / "group").string());

  auto start = std::chrono::steady_clock::now();
  // Long enough for the fake to start its child on a loaded machine.
  auto r = agent::run_collect("claude", "hi", std::nullopt, 3s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "timed out");
  // Well above the 3 s limit but far below the 97 s sleep, so a run that waited for the sleeper
  // would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_TRUE(testenv::group_gone_within(std::stoi(testenv::read(home.path() / "group"))))
      << "a process of the agent's group outlived the limit";

  // Zombies are listed too, so an agent that was killed but never waited for shows up. Any other
  // child of the test process would as well.
  EXPECT_TRUE(own_children().empty()) << "the agent was not reaped";
  // The grandchild went with the group (a killed one may take a moment to go).
  EXPECT_TRUE(testenv::wait_until([&] {
    // A zombie has an empty command line and so counts as gone, whoever is to reap it.
    return processes_running({"sleep", seconds}).empty();
  })) << "the agent's child outlived the limit";
}

// An unattended turn in progress (a Telegram message, an automation) when the
// application quits: each agent's tool, in a session of its own, ends with it.
TEST(Agent, UnattendedTurnsInProgressEndWithTheApplication) {
  testenv::TempHome home;
  testenv::FakePath path;
  fs::create_directories(agent::agent_cwd());
  for (std::string id : {"claude", "codex"}) {
    SCOPED_TRACE(id);
    std::string upper = id == "claude" ? "CLAUDE" : "CODEX";
    fs::path tool_file = home.path() / (id + "-tool");
    // The two fakes use different variables for the tool's duration: FAKE_CLAUDE_SLEEP and
    // FAKE_CODEX_TOOL.
    testenv::ScopedEnv seconds("FAKE_" + upper + (id == "claude" ? "_SLEEP" : "_TOOL"), "60");
    testenv::ScopedEnv tool("FAKE_" + upper + "_TOOL_PID", tool_file.string());
    auto done = std::make_shared<tasks::OneShot<bool>>();
    // run_collect blocks until the turn is over, so it runs as a task of its own while this thread
    // calls end_all.
    tasks::spawn([id, done] { done->set(!agent::run_collect(id, "hi", std::nullopt)); });
    ASSERT_TRUE(testenv::wait_until([&] { return !testenv::read(tool_file).empty(); }, 30s)) << "no tool started";
    int pid = std::stoi(testenv::read(tool_file));
    // The tool must be seen alive first, or the check that it has gone would prove nothing.
    ASSERT_TRUE(testenv::wait_until([&] { return testenv::process_alive(pid); }));
    streamed_child::end_all();  // what the application does on its way out
    EXPECT_TRUE(done->wait_for(10s)) << "the turn did not end";
    EXPECT_TRUE(testenv::process_gone_within(pid, 3s)) << "the agent's tool outlived the application";
  }
}

// A prompt too long for one argument reaches the agent on standard input, byte
// for byte, through both ways of running; a NUL byte is refused before a start.
TEST(Agent, LongPromptsGoToStandardInputAndNulBytesAreRefused) {
  testenv::TempHome home;
  testenv::FakePath path;
  fs::create_directories(agent::agent_cwd());
  testenv::ScopedEnv claude_prompt("FAKE_CLAUDE_PROMPT", (home.path() / "claude-prompt").string());
  testenv::ScopedEnv codex_prompt("FAKE_CODEX_PROMPT", (home.path() / "codex-prompt").string());
  std::string prompt;
  // Just over 1 MiB, while Linux allows about 128 KiB for a single argument. The three-byte check
  // mark and the final line feed would reveal re-encoding or trimming.
  for (int i = 0; prompt.size() < (1u << 20); ++i) prompt += "log line " + std::to_string(i) + " \xe2\x9c\x93\n";
  for (std::string id : {"claude", "codex"}) {
    auto r = agent::run_collect(id, prompt, std::nullopt, 20s);
    ASSERT_TRUE(r) << id << ": " << r.error();
    EXPECT_EQ(r->reply, "Hello from " + id);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both megabyte strings.
    EXPECT_TRUE(testenv::read(home.path() / (id + "-prompt")) == prompt) << id;
    // Without this, the second way of running could pass on the prompt recorded by the first.
    fs::remove(home.path() / (id + "-prompt"));

    auto cmd = agent::build_resumable(id, prompt, std::nullopt);
    ASSERT_TRUE(cmd);
    ASSERT_FALSE(cmd->argv.empty());
    EXPECT_EQ(cmd->argv.back(), prompt);  // the built command still holds it
    ASSERT_TRUE(agent::run_collect(*cmd));
    EXPECT_TRUE(testenv::read(home.path() / (id + "-prompt")) == prompt) << id;

    // The length is given because a plain literal would end at the NUL: 4 + 1 + 7 = 12 bytes.
    EXPECT_EQ(agent::run_collect(id, std::string("keep\0DROPPED", 12), std::nullopt).error(),
              "the prompt contains a NUL byte");
    EXPECT_EQ(agent::build_resumable(id, "hi", std::string("s\0x", 3)).error(), "the session id contains a NUL byte");
    // A session id with a leading dash could be read as an option and is refused, whereas prompts
    // may start with one.
    EXPECT_EQ(agent::build_resumable(id, "hi", std::string("-c")).error(), "invalid session id: -c");
  }
}

TEST(Agent, AppWorkingDirectory) {
  {
    // With HOME unset the path falls back to a relative one, but the command reports an error
    // instead of using it.
    testenv::ScopedEnv h("HOME", std::nullopt);
    EXPECT_EQ(agent::agent_cwd(), fs::path(".zudozudevu"));
    EXPECT_EQ(get_app_cwd().error(), "HOME not set");
  }
  testenv::TempHome home;
  EXPECT_EQ(agent::agent_cwd(), home.path() / ".zudozudevu");
  EXPECT_FALSE(fs::exists(agent::agent_cwd())) << "agent_cwd creates nothing";

  auto r = get_app_cwd();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (home.path() / ".zudozudevu").string());
  EXPECT_TRUE(fs::is_directory(home.path() / ".zudozudevu"));
  EXPECT_TRUE(get_app_cwd()) << "an existing folder is fine";

  // Nothing is cached: a HOME that cannot hold the folder fails on the next call.
  testenv::TempDir other;
  // No folder can be created beneath a regular file, whatever the user's permissions.
  testenv::write(other.path() / "file", "x");
  testenv::ScopedEnv h("HOME", (other.path() / "file").string());
  auto bad = get_app_cwd();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("failed to create app cwd: ")) << bad.error();
}
