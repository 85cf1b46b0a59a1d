/*
 * Checks what a chat turn emits and returns when the agent behind it succeeds, fails, retries,
 * lingers or is stopped. The ChatTurnDispatch tests send numbered commands through a
 * DispatchDriver and read JSON lines back, where events carry an "event" key and answers an "id".
 * The ChatTurn tests call start_chat_turn or run_turn directly, with Turns holding the app and the
 * sink that records its events. Both kinds shorten a turn's payloads with kinds() and compare the
 * sequence, which closes with "end" or "error". The fake agents are steered by FAKE_ variables,
 * which have to be in place before the turn starts.
 */
#include "chat/chat.h"

#include <thread>

#include <gtest/gtest.h>

#include "backend/codex.h"
#include "support/appserver_fake.h"
#include "support/dispatch_driver.h"
#include "support/fake_agents.h"
#include "support/process_groups.h"
#include "support/recording_sink.h"
#include "support/wait.h"

using namespace std::chrono_literals;
using testenv::ScopedEnv;

namespace {

// The event types and payload kinds a turn emitted, e.g. "event:text_delta",
// "stderr:oops", "end", "error:...".
std::vector<std::string> kinds(const std::vector<json>& payloads) {
  std::vector<std::string> out;
  for (const auto& p : payloads) {
    std::string k = p["kind"];
    if (k == "event") out.push_back("event:" + p["event"]["type"].get<std::string>());
    else if (k == "stderr") out.push_back("stderr:" + p["line"].get<std::string>());
    else if (k == "error") out.push_back("error:" + p["message"].get<std::string>());
    else if (k == "status") out.push_back("status:" + p["retry"]["attempt"].dump());
    else out.push_back(k);
  }
  return out;
}

// The fake Claude's default output, without the closing "end". Tests copy the list and append
// "end" themselves, because some of them insert other payloads in between.
const std::vector<std::string> kClaudeTurn = {"event:session_init", "event:text_start", "event:text_delta",
                                              "event:text_delta"};

// Runs turns in-process against a recording sink.
struct Turns {
  // The sink has to stay declared before app: members are built in declaration order, and app is
  // constructed from it.
  testenv::RecordingSink sink;
  core::App app{core::Context{}, sink};

  // Payloads of the chat-events for one turn, in order.
  std::vector<json> payloads(const std::string& turn_id) const {
    std::vector<json> out;
    for (auto& e : sink.named("chat-event")) {
      // An object with sorted keys would begin with "payload", so finding "turn_id" first shows
      // that the record keeps the order in which it was written.
      EXPECT_EQ(e.payload.begin().key(), "turn_id");  // key order of the record
      if (e.payload["turn_id"] == turn_id) out.push_back(json::parse(e.payload["payload"].dump()));
    }
    return out;
  }

  // The turn runs on its own thread so that a hang shows up as a failed expectation after the
  // limit instead of blocking the test program. The result slot is held through a shared pointer
  // by both sides, so it exists for as long as either of them still needs it.
  core::Result run(chat::TurnArgs args, std::chrono::seconds limit = 20s) {
    auto done = std::make_shared<tasks::OneShot<core::Result>>();
    std::thread([this, done, args = std::move(args)]() mutable {
      done->set(chat::start_chat_turn(app, std::move(args)));
    }).detach();
    auto r = done->wait_for(limit);
    EXPECT_TRUE(r) << "the turn never ended";
    return r ? *r : std::unexpected(std::string("timed out"));
  }
};

// With no back-end named, start_chat_turn runs Claude, as the "claude exited" errors expected
// below show.
chat::TurnArgs args(std::string turn_id, std::string prompt = "hi", std::optional<std::string> backend = std::nullopt) {
  chat::TurnArgs a;
  a.turn_id = std::move(turn_id);
  a.prompt = std::move(prompt);
  a.backend = std::move(backend);
  return a;
}

// PATH and HOME are written last and so replace any value in the extra settings. PATH holds
// nothing but the folder of fakes, which keeps an installed agent from being started by mistake.
std::map<std::string, std::optional<std::string>> driver_env(
    const testenv::TempDir& home, std::map<std::string, std::optional<std::string>> more = {}) {
  more["PATH"] = testenv::fakes_dir().string();
  more["HOME"] = home.path().string();
  return more;
}

// Does for the driver's lines what Turns::payloads does for the sink. Answers have no "event" key,
// so value() gives "" for them and they drop out. The outer "payload" belongs to the event and
// holds turn_id, and the inner one is the chat payload.
std::vector<json> chat_payloads(const std::vector<json>& lines, const std::string& turn_id) {
  std::vector<json> out;
  for (auto& l : lines)
    if (l.value("event", "") == "chat-event" && l["payload"]["turn_id"] == turn_id)
      out.push_back(l["payload"]["payload"]);
  return out;
}

}  // namespace

TEST(ChatTurnDispatch, StreamsEventsThenOneEndBeforeTheAnswer) {
  testenv::TempDir home;
  testenv::DispatchDriver d(driver_env(home));
  d.send(1, "start_chat_turn", {{"turnId", "t1"}, {"prompt", "hi"}, {"cwd", home.path().string()}});
  auto lines = d.until_answer(1);
  ASSERT_FALSE(lines.empty());
  // The answer is the last line read, so finding "end" among the lines before it also proves that
  // the turn's events were all sent ahead of the answer.
  EXPECT_EQ(lines.back(), json::parse(R"({"id":1,"ok":true,"value":null})"));
  auto want = kClaudeTurn;
  want.push_back("end");
  EXPECT_EQ(kinds(chat_payloads(lines, "t1")), want);
  // Four events and the "end" make five lines, and the answer is the sixth.
  ASSERT_EQ(lines.size(), want.size() + 1);  // nothing else was emitted
  EXPECT_EQ(lines[1]["payload"]["payload"], json::parse(R"({"kind":"event","event":{"type":"text_start"}})"));
}

TEST(ChatTurnDispatch, FailuresAndRefusals) {
  testenv::TempDir home;
  testenv::DispatchDriver d(driver_env(home, {{"FAKE_CLAUDE_EXIT", "2"}, {"FAKE_CLAUDE_STDERR", "oops\nsecond\n"}}));
  d.send(1, "start_chat_turn", {{"turnId", "t1"}, {"prompt", "hi"}});
  auto lines = d.until_answer(1);
  auto k = kinds(chat_payloads(lines, "t1"));
  ASSERT_GE(k.size(), 3u);
  // What the agent last said on standard error leads the exit status.
  const std::string failed = "oops\nsecond (claude exited with exit status: 2)";
  // The same text closes the event stream and is the error of the answer, so the page gets one
  // message by either way. Each line of standard error was also forwarded on its own while the
  // turn ran.
  EXPECT_EQ(k.back(), "error:" + failed);
  EXPECT_EQ(std::count(k.begin(), k.end(), "stderr:oops"), 1);
  EXPECT_EQ(std::count(k.begin(), k.end(), "stderr:second"), 1);
  EXPECT_EQ(lines.back(), (json{{"id", 1}, {"ok", false}, {"error", failed}}));

  // Refused before anything starts: no event at all, nothing staged.
  json attachment = {{"name", "a.txt"}, {"mediaType", "text/plain"}, {"dataUrl", "data:text/plain;base64,aGk="}};
  d.send(2, "start_chat_turn", {{"turnId", "t2"}, {"prompt", "hi"}, {"backend", "gpt"}, {"attachments", {attachment}}});
  EXPECT_EQ(d.until_answer(2), std::vector<json>{json::parse(R"({"id":2,"ok":false,"error":"unknown backend: gpt"})")});
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".zudozudevu/.attachments"));

  // The fake was found for the first turn, so "No such file" here is about the working directory,
  // even though the message names claude. The answer is the only line, so a failed spawn emits no
  // event.
  d.send(3, "start_chat_turn", {{"turnId", "t3"}, {"prompt", "hi"}, {"cwd", (home.path() / "missing").string()}});
  EXPECT_EQ(d.until_answer(3),
            std::vector<json>{json::parse(
                R"j({"id":3,"ok":false,"error":"failed to spawn claude: No such file or directory (os error 2)"})j")});

  // Both mediaType and dataUrl are absent, and the message names the first one missing.
  d.send(4, "start_chat_turn", {{"turnId", "t4"}, {"prompt", "hi"}, {"attachments", {{{"name", "a"}}}}});
  auto refused = d.until_answer(4);
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(refused.back()["error"],
            "invalid args `attachments` for command `start_chat_turn`: missing field `mediaType`");
}

TEST(ChatTurnDispatch, StopEndsTheTurnWithEnd) {
  testenv::TempDir home;
  // The fake answers SIGTERM with exit status 143, as Claude Code does.
  testenv::DispatchDriver d(driver_env(home, {{"FAKE_CLAUDE_SLEEP", "60"}}));
  // The fake would sleep for 60 seconds, so finishing within the 30 allowed below is possible only
  // if the stop ended it.
  auto started = std::chrono::steady_clock::now();
  d.send(1, "start_chat_turn", {{"turnId", "t1"}, {"prompt", "hi"}});
  std::vector<json> lines;
  while (auto l = d.next()) {  // the first event means the child is registered
    lines.push_back(*l);
    if (l->value("event", "") == "chat-event") break;
  }
  d.send(2, "stop_chat_turn", {{"turnId", "t1"}});
  // Stopping a turn that does not exist is no error: it is answered with ok and null, just like a
  // stop that found its turn.
  d.send(3, "stop_chat_turn", {{"turnId", "nobody"}});
  std::map<int, json> answers;
  // The turn and the two stops may be answered in any order, so answers are filed by id until all
  // three are there. The other lines are kept for checking the events.
  while (answers.size() < 3) {
    auto l = d.next();
    ASSERT_TRUE(l) << "an answer never came";
    lines.push_back(*l);
    if (l->contains("id")) answers[(*l)["id"].get<int>()] = *l;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  auto k = kinds(chat_payloads(lines, "t1"));
  ASSERT_FALSE(k.empty());
  EXPECT_EQ(k.back(), "end");
  EXPECT_EQ(std::count(k.begin(), k.end(), "end"), 1);
  EXPECT_EQ(answers[1], json::parse(R"({"id":1,"ok":true,"value":null})"));
  EXPECT_EQ(answers[2], json::parse(R"({"id":2,"ok":true,"value":null})"));
  EXPECT_EQ(answers[3], json::parse(R"({"id":3,"ok":true,"value":null})"));
}

// An agent that answers SIGTERM with exit 143 while a tool it started still
// holds the output: the stop ends the tool too, and the turn ends at once.
TEST(ChatTurnDispatch, StopEndsTheTurnAndWhatItStarted) {
  testenv::TempDir home;
  testenv::DispatchDriver d(
      driver_env(home, {{"FAKE_CLAUDE_TOOL", "30"}, {"FAKE_CLAUDE_GROUP", (home.path() / "group").string()}}));
  d.send(1, "start_chat_turn", {{"turnId", "t1"}, {"prompt", "hi"}});
  while (auto l = d.next())
    if (l->value("event", "") == "chat-event") break;
  // The clock starts at the stop, not at the turn. The tool would hold the output for 30 seconds,
  // so an end within 2.5 seconds means that the turn did not wait for it.
  auto stopped = std::chrono::steady_clock::now();
  d.send(2, "stop_chat_turn", {{"turnId", "t1"}});
  std::vector<json> lines;
  std::map<int, json> answers;
  while (answers.size() < 2) {
    auto l = d.next(10s);
    ASSERT_TRUE(l) << "an answer never came";
    lines.push_back(*l);
    if (l->contains("id")) answers[(*l)["id"].get<int>()] = *l;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2500ms);
  auto k = kinds(chat_payloads(lines, "t1"));
  ASSERT_FALSE(k.empty());
  EXPECT_EQ(k.back(), "end");
  EXPECT_EQ(answers[1], json::parse(R"({"id":1,"ok":true,"value":null})"));
  // The fake wrote its process group number into this file. Checking the whole group covers the
  // tool as well as the agent.
  EXPECT_TRUE(testenv::group_gone_within(std::stoi(testenv::read(home.path() / "group")), 2s));
}

// Refused before anything starts, with no event: a NUL byte the agent would never
// see past, and a second start of a turn id that is still running.
TEST(ChatTurnDispatch, RefusedStarts) {
  testenv::TempDir home;
  testenv::DispatchDriver d(driver_env(home, {{"FAKE_CLAUDE_SLEEP", "30"}}));
  // The explicit lengths keep the NUL inside the strings. Built from the literal alone,
  // "keep\0DROPPED" would stop after "keep", while 12 covers four letters, the NUL and seven more.
  // A session id that begins with "-" is refused for both back-ends, since an agent could take it
  // for an option.
  struct Case {
    json args;
    std::string error;
  } cases[] = {
      {{{"turnId", "n1"}, {"prompt", std::string("keep\0DROPPED", 12)}}, "the prompt contains a NUL byte"},
      {{{"turnId", "n2"}, {"prompt", "hi"}, {"sessionId", std::string("s\0x", 3)}},
       "the session id contains a NUL byte"},
      {{{"turnId", "n3"}, {"prompt", "hi"}, {"cwd", std::string("/tmp\0x", 6)}},
       "the working directory contains a NUL byte"},
      {{{"turnId", "n4"}, {"prompt", std::string("x\0", 2)}, {"backend", "codex"}}, "the prompt contains a NUL byte"},
      {{{"turnId", "n5"}, {"prompt", "hi"}, {"sessionId", "--help"}}, "invalid session id: --help"},
      {{{"turnId", "n6"}, {"prompt", "hi"}, {"sessionId", "-x"}, {"backend", "codex"}}, "invalid session id: -x"},
  };
  int id = 1;
  for (auto& c : cases) {
    d.send(id, "start_chat_turn", c.args);
    // Comparing the whole list with a single answer also proves that no event came before the
    // refusal.
    EXPECT_EQ(d.until_answer(id), std::vector<json>{json({{"id", id}, {"ok", false}, {"error", c.error}})}) << c.args;
    ++id;
  }

  // The second start must not be sent before the first turn has shown an event, otherwise the id
  // might not be taken yet. Events of the running turn can come before the refusal, so only the
  // last line is compared.
  d.send(10, "start_chat_turn", {{"turnId", "dup"}, {"prompt", "first"}});
  while (auto l = d.next())
    if (l->value("event", "") == "chat-event") break;
  d.send(11, "start_chat_turn", {{"turnId", "dup"}, {"prompt", "second"}});
  auto refused = d.until_answer(11);
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(refused.back(), json::parse(R"({"id":11,"ok":false,"error":"turn dup is already running"})"));
  // The first turn can still be stopped, and then its id is free again.
  d.send(12, "stop_chat_turn", {{"turnId", "dup"}});
  // The answer to the stop may arrive while the turn is still winding down. Waiting for the answer
  // of the turn itself makes sure that the id is free before it is used again.
  d.until_answer(10);
  d.send(13, "start_chat_turn", {{"turnId", "dup"}, {"prompt", "again"}});
  while (auto l = d.next())
    if (l->value("event", "") == "chat-event") break;
  d.send(14, "stop_chat_turn", {{"turnId", "dup"}});
  auto again = d.until_answer(13);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.back(), json::parse(R"({"id":13,"ok":true,"value":null})"));
}

namespace {

// Numbered lines make lost, repeated or reordered parts of the prompt visible, and the two-byte
// letter tests that bytes, not characters, are counted. The size must be at least 1, because the
// last byte is replaced.
std::string long_text(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i) + " \xc3\xa9\n";
  s.resize(n);
  s.back() = 'z';
  return s;
}

// Prompt sizes around the system's limit for one argument, and whether the
// prompt then travels on standard input.
struct PromptSize {
  // Linux allows 131072 bytes for one argument, the closing NUL included. A prompt of 131071 bytes
  // just fits, and one byte more has to go through standard input.
  size_t bytes;
  bool on_stdin;
} const kPromptSizes[] = {{5, false}, {131071, false}, {131072, true}, {1 << 20, true}};

}  // namespace

// A prompt too long for one argument reaches the agent on standard input, byte
// for byte.
TEST(ChatTurnDispatch, LongPromptsTravelOnStandardInput) {
  testenv::TempDir home;
  testenv::DispatchDriver d(driver_env(home, {{"FAKE_CLAUDE_PROMPT", (home.path() / "prompt").string()},
                                              {"FAKE_CLAUDE_ARGS", (home.path() / "args").string()}}));
  int id = 1;
  for (auto& c : kPromptSizes) {
    std::string prompt = long_text(c.bytes);
    d.send(id, "start_chat_turn", {{"turnId", "p" + std::to_string(id)}, {"prompt", prompt}});
    auto lines = d.until_answer(id);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["ok"], true) << c.bytes << ": " << lines.back().dump().substr(0, 300);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not two prompts of up to a
    // megabyte.
    EXPECT_TRUE(testenv::read(home.path() / "prompt") == prompt) << c.bytes;
    auto argv = testenv::recorded_args(home.path() / "args");
    // "--" stands before a prompt given as an argument, so its absence shows that the prompt was
    // left off the command line.
    EXPECT_EQ(std::count(argv.begin(), argv.end(), "--"), c.on_stdin ? 0 : 1) << c.bytes;
    ++id;
  }
}

TEST(ChatTurn, LongPromptsReachCodexExecOnStandardInput) {
  testenv::FakePath path;
  testenv::TempDir tmp;
  ScopedEnv rec("FAKE_CODEX_PROMPT", (tmp.path() / "prompt").string());
  Turns t;
  // This back-end object goes straight to run_turn, so the test does not depend on which back-end
  // a name would select.
  testenv::CodexExecOnly codex;
  int n = 0;
  for (auto& c : kPromptSizes) {
    std::string prompt = long_text(c.bytes);
    EXPECT_TRUE(chat::run_turn(t.app, codex, args("x" + std::to_string(++n), prompt))) << c.bytes;
    EXPECT_TRUE(testenv::read(tmp.path() / "prompt") == prompt) << c.bytes;
  }
}

TEST(ChatTurnDispatch, ConcurrentTurnsInterleave) {
  testenv::TempDir home;
  // The pause stretches both turns so that they overlap. Without it the first could be over before
  // the second begins, and the check for interleaving would depend on luck.
  testenv::DispatchDriver d(driver_env(home, {{"FAKE_CLAUDE_DELAY", "0.05"}}));
  d.send(1, "start_chat_turn", {{"turnId", "a"}, {"prompt", "one"}});
  d.send(2, "start_chat_turn", {{"turnId", "b"}, {"prompt", "two"}});
  std::vector<json> lines;
  int answers = 0;
  while (answers < 2) {
    auto l = d.next();
    ASSERT_TRUE(l) << "a turn never ended";
    if (l->contains("id")) {
      EXPECT_EQ((*l)["value"], nullptr);
      ++answers;
    }
    lines.push_back(*l);
  }
  auto want = kClaudeTurn;
  want.push_back("end");
  EXPECT_EQ(kinds(chat_payloads(lines, "a")), want);
  EXPECT_EQ(kinds(chat_payloads(lines, "b")), want);
  // Interleaved: turn b emitted something between turn a's first and last event.
  std::vector<std::string> order;
  for (auto& l : lines)
    if (l.contains("event")) order.push_back(l["payload"]["turn_id"]);
  // The reverse search finds the last "a", and base() points one past it, so the range covers
  // everything from the first "a" to the last. For a, b, a the "b" lies inside, while for a, a, b
  // the search returns last_a and the check fails.
  auto first_a = std::find(order.begin(), order.end(), "a");
  auto last_a = std::find(order.rbegin(), order.rend(), "a").base();
  EXPECT_NE(std::find(first_a, last_a, "b"), last_a);
}

using testenv::CodexExecOnly;

TEST(ChatTurn, CodexExecExitRules) {
  testenv::FakePath path;
  Turns t;
  CodexExecOnly codex;
  // A Codex child that reported the turn complete may still exit with 1.
  {
    ScopedEnv code("FAKE_CODEX_EXIT", "1");
    // The fake's usual output contains a completed turn, and that makes exit status 1 count as
    // success.
    EXPECT_TRUE(chat::run_turn(t.app, codex, args("c1")));
    auto k = kinds(t.payloads("c1"));
    ASSERT_GE(k.size(), 2u);
    EXPECT_EQ(k.front(), "event:session_init");
    EXPECT_EQ(k[k.size() - 2], "event:turn_complete");
    EXPECT_EQ(k.back(), "end");
  }
  {
    ScopedEnv code("FAKE_CODEX_EXIT", "1");
    // Only the start of the thread is reported here. With no completed turn before it, the same
    // exit status 1 is an error.
    ScopedEnv out("FAKE_CODEX_STDOUT", R"({"type":"thread.started","thread_id":"th"})"
                                       "\n");
    EXPECT_EQ(chat::run_turn(t.app, codex, args("c2")).error(), "codex exited with exit status: 1");
    EXPECT_EQ(kinds(t.payloads("c2")),
              (std::vector<std::string>{"event:session_init", "error:codex exited with exit status: 1"}));
  }
  {
    // Only exit code 1 gets the allowance.
    ScopedEnv code("FAKE_CODEX_EXIT", "2");
    EXPECT_EQ(chat::run_turn(t.app, codex, args("c5")).error(), "codex exited with exit status: 2");
    auto k = kinds(t.payloads("c5"));
    ASSERT_FALSE(k.empty());
    EXPECT_EQ(k.back(), "error:codex exited with exit status: 2");
  }
  {
    // Claude gets no such allowance.
    ScopedEnv code("FAKE_CLAUDE_EXIT", "1");
    // Even a line that would mean completion from Codex does not excuse the exit status of Claude.
    ScopedEnv out("FAKE_CLAUDE_STDOUT", R"({"type":"turn.completed"})");
    EXPECT_EQ(t.run(args("c3")).error(), "claude exited with exit status: 1");
  }
  // Codex dies by the signal itself when stopped.
  ScopedEnv sleep("FAKE_CODEX_SLEEP", "60");
  auto done = std::make_shared<tasks::OneShot<core::Result>>();
  std::thread([&t, &codex, done] { done->set(chat::run_turn(t.app, codex, args("c4"))); }).detach();
  // A stop for an unknown turn does nothing and still succeeds, so one sent too early would be
  // lost and the fake would sleep on. Waiting until the child is registered rules that out.
  EXPECT_TRUE(testenv::wait_until([&] { return t.app.state<chat::ChatState>().size() != 0; }));
  chat::stop_chat_turn(t.app, "c4");
  auto r = done->wait_for(20s);
  ASSERT_TRUE(r);
  // Being killed by the requested stop is not a failure: the result is a success and the stream
  // closes with "end".
  EXPECT_TRUE(*r);
  auto k = kinds(t.payloads("c4"));
  ASSERT_FALSE(k.empty());
  EXPECT_EQ(k.back(), "end");
}

// Codex turns run in-process over its app-server; the chat turn only forwards.
TEST(ChatTurn, CodexInProcess) {
  testenv::FakePath path;
  ScopedEnv server("FAKE_CODEX_APP_SERVER", (testenv::binary_dir() / "tests/fakes/codex-app-server").string());
  Turns t;
  EXPECT_TRUE(t.run(args("x1", "hi", "codex")));
  auto k = kinds(t.payloads("x1"));
  ASSERT_GE(k.size(), 3u);
  EXPECT_EQ(k.front(), "event:session_init");
  // The number of text events is left open. Only the first event, the last two and the presence of
  // some text are fixed.
  EXPECT_NE(std::find(k.begin(), k.end(), "event:text_delta"), k.end());
  EXPECT_EQ(k[k.size() - 2], "event:turn_complete");
  EXPECT_EQ(k.back(), "end");
  EXPECT_EQ(t.app.state<chat::ChatState>().size(), 0u);  // no child of its own was registered
}

TEST(ChatTurn, PromptsThatLookLikeOptionsReachTheAgentAsPrompts) {
  testenv::FakePath path;
  testenv::TempDir tmp;
  ScopedEnv rec("FAKE_CLAUDE_ARGS", (tmp.path() / "args").string());
  Turns t;
  // The prompt "--" is the hardest case: the arguments then end in two of them, the first closing
  // the options and the second being the prompt itself.
  for (std::string prompt : {"-x", "--version", "--"}) {
    ASSERT_TRUE(t.run(args("p" + prompt, prompt)));
    auto argv = testenv::recorded_args(tmp.path() / "args");
    ASSERT_GE(argv.size(), 2u);
    EXPECT_EQ(argv[0], "-p");
    EXPECT_EQ(argv[argv.size() - 2], "--");
    EXPECT_EQ(argv.back(), prompt);
    // The fake read it as a turn, not as a version query.
    auto k = kinds(t.payloads("p" + prompt));
    ASSERT_FALSE(k.empty());
    EXPECT_EQ(k.front(), "event:session_init");
  }
}

TEST(ChatTurn, OutputAfterAnInvalidLineIsDrainedAndTheTurnEnds) {
  testenv::FakePath path;
  testenv::TempDir tmp;
  std::string out = R"({"type":"system","subtype":"init","session_id":"s1"})"
                    "\n\xff\xfe not text\n";
  std::string delta =
      R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"after"}}})"
      "\n";
  while (out.size() < 200 * 1024 + 64) out += delta;  // far more than a pipe holds
  // The output goes through a file because a single environment string has the same 131072-byte
  // limit as an argument, and this text is over 200 KiB.
  testenv::write(tmp.path() / "out", out);
  ScopedEnv file("FAKE_CLAUDE_STDOUT_FILE", (tmp.path() / "out").string());
  Turns t;
  EXPECT_TRUE(t.run(args("u1")));
  // Nothing after the invalid line becomes an event, so no text appears even though thousands of
  // valid lines follow. They must still be read: the fake would otherwise block on a full pipe,
  // and the turn would never end.
  EXPECT_EQ(kinds(t.payloads("u1")), (std::vector<std::string>{"event:session_init", "end"}));
}

// The agent's own reason for a failure (here a resume of a session it no longer
// has, as Claude Code reports it) is the turn's error, ahead of the exit status.
TEST(ChatTurn, TheAgentsReasonLeadsTheError) {
  testenv::FakePath path;
  ScopedEnv code("FAKE_CLAUDE_EXIT", "1");
  ScopedEnv out("FAKE_CLAUDE_STDOUT",
                R"({"type":"result","subtype":"error_during_execution","is_error":true,"duration_ms":0,"num_turns":0,)"
                R"("session_id":"0c3e","errors":["No conversation found with session ID: 9d1b"]})"
                "\n");
  Turns t;
  auto a = args("r1");
  a.session_id = "9d1b";
  const std::string want = "No conversation found with session ID: 9d1b (claude exited with exit status: 1)";
  EXPECT_EQ(t.run(a).error(), want);
  // The reason appears twice: first as the agent's own error event, then at the head of the
  // closing error, where the exit status is added in brackets.
  EXPECT_EQ(kinds(t.payloads("r1")), (std::vector<std::string>{"event:error", "error:" + want}));
}

// The real program retries a failed request up to ten times and says so on
// standard output: each notice reaches the page as a status of the running turn,
// and the turn goes on to its answer.
TEST(ChatTurn, RetryNoticesShowWhileTheTurnGoesOn) {
  testenv::FakePath path;
  // The three words are the status, the agent's name for the error and the number of notices, so
  // two status payloads are expected.
  ScopedEnv retry("FAKE_CLAUDE_RETRY", "529 overloaded 2");
  Turns t;
  EXPECT_TRUE(t.run(args("r1")));
  auto p = t.payloads("r1");
  std::vector<std::string> want = {"event:session_init", "status:1", "status:2"};
  // Skips the first entry, session_init, because it is already in the list ahead of the notices.
  want.insert(want.end(), kClaudeTurn.begin() + 1, kClaudeTurn.end());
  want.push_back("end");
  EXPECT_EQ(kinds(p), want);
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p[1], json::parse(R"({"kind":"status","retry":{"attempt":1,"max_retries":10,"error_status":529,)"
                              R"("error":"overloaded","retry_delay_ms":500}})"));
}

// A refused sign-in is not retried into a three-minute wait: the first notice
// ends the turn as a stop does, with an error the page reads as a lost sign-in.
TEST(ChatTurn, ARefusedSignInEndsTheTurnAtItsFirstNotice) {
  testenv::FakePath path;
  testenv::TempDir rec;
  ScopedEnv group("FAKE_CLAUDE_GROUP", (rec.path() / "group").string());
  // Ten notices are asked for, yet the payloads below hold only "status:1", which shows that the
  // turn was ended at the first.
  ScopedEnv retry("FAKE_CLAUDE_RETRY", "401 authentication_failed 10 60");
  Turns t;
  const std::string want = "Claude could not sign in: 401 Unauthorized (authentication_failed)";
  EXPECT_EQ(t.run(args("a1")).error(), want);
  EXPECT_EQ(kinds(t.payloads("a1")), (std::vector<std::string>{"event:session_init", "status:1", "error:" + want}));
  EXPECT_TRUE(testenv::group_gone_within(std::stoi(testenv::read(rec.path() / "group"))));

  // Without a status, the program's word for it is enough.
  ScopedEnv unknown("FAKE_CLAUDE_RETRY", "null authentication_failed 10 60");
  EXPECT_EQ(t.run(args("a2")).error(), "Claude could not sign in: authentication_failed");
}

// A turn that fails with nothing but standard error to say why: its last lines
// lead the exit status, the stack frames left out.
TEST(ChatTurn, StandardErrorGivesTheReasonOfAFailure) {
  testenv::FakePath path;
  ScopedEnv code("FAKE_CLAUDE_EXIT", "1");
  ScopedEnv out("FAKE_CLAUDE_STDOUT", "");
  ScopedEnv err("FAKE_CLAUDE_STDERR",
                "Error: connect ENETUNREACH 160.79.104.10:443\n    at TCPConnectWrap.afterConnect [as oncomplete] "
                "(node:net:1555:16)\n");
  Turns t;
  // The indented "at" line is gone from the message. In FailuresAndRefusals both lines were plain
  // text, and both were kept.
  EXPECT_EQ(t.run(args("e1")).error(),
            "Error: connect ENETUNREACH 160.79.104.10:443 (claude exited with exit status: 1)");
}

TEST(ChatTurn, LongLinesAndCarriageReturns) {
  testenv::FakePath path;
  // 100000 characters are more than a default Linux pipe holds at once, so the line has to be put
  // together from several reads. The size stays below the limit for one environment string, which
  // is how it reaches the fake.
  std::string big(100000, 'x');
  ScopedEnv out(
      "FAKE_CLAUDE_STDOUT",
      R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":")" + big +
          "\"}}}\r\n" +
          R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"last"}}})");
  // Covers both line ends at once: the carriage return must not stay on "warn", and the last piece
  // must be delivered although no newline follows it. The standard output above ends the same way.
  ScopedEnv err("FAKE_CLAUDE_STDERR", "warn\r\nno line end");
  Turns t;
  EXPECT_TRUE(t.run(args("l1")));
  auto p = t.payloads("l1");
  std::vector<std::string> texts, stderr_lines;
  for (auto& x : p) {
    if (x["kind"] == "event") texts.push_back(x["event"]["text"]);
    if (x["kind"] == "stderr") stderr_lines.push_back(x["line"]);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{big, "last"}));
  EXPECT_EQ(stderr_lines, (std::vector<std::string>{"warn", "no line end"}));
}

// Once the agent has exited, a leftover of it that still holds the output gets a
// short grace period, then its group is ended and the turn ends.
TEST(ChatTurn, ALeftoverHoldingTheOutputDoesNotHoldTheTurn) {
  testenv::FakePath path;
  testenv::TempDir tmp;
  ScopedEnv linger("FAKE_CLAUDE_LINGER", "30");
  ScopedEnv group("FAKE_CLAUDE_GROUP", (tmp.path() / "group").string());
  Turns t;
  // The leftover would hold the output for 30 seconds, so ending within 5 proves that the turn
  // waits only for the grace period. The turn still counts as a success, since the agent itself
  // had finished normally.
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(t.run(args("g1")));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  auto want = kClaudeTurn;
  want.push_back("end");
  EXPECT_EQ(kinds(t.payloads("g1")), want);
  EXPECT_EQ(t.app.state<chat::ChatState>().size(), 0u);
  EXPECT_TRUE(testenv::group_gone_within(std::stoi(testenv::read(tmp.path() / "group"))));
}

namespace {
// A back-end that runs its turns in-process.
struct InProcess : backend::Backend {
  // Read by run_chat_turn to choose between the completed and the failed ending.
  bool fail = false;
  // Mutable because run_chat_turn is const and still has to record the prompt for the test.
  mutable std::string seen_prompt;
  std::string_view id() const override { return "inproc"; }
  std::string_view label() const override { return "In-process"; }
  proc::Options command(const std::string&, const std::optional<std::string>&, bool) const override { return {}; }
  std::unique_ptr<backend::EventParser> parser() const override { return nullptr; }
  std::optional<std::string> extract_session_id(std::string_view) const override { return std::nullopt; }
  std::optional<std::string> detect() const override { return std::nullopt; }
  bool auth_ok() const override { return false; }
  // Sends only the agent's events. The closing payload is left to the caller, which derives it
  // from the returned outcome: "end" for succeeded, "error" with the message for failed. On
  // failure it returns before TurnComplete, as a server that broke off would.
  backend::TurnOutcome run_chat_turn(backend::ChatTurnRequest req, backend::ChatEventSender tx) const override {
    seen_prompt = req.prompt;
    tx.send(backend::ev::SessionInit{"th-" + req.turn_id});
    tx.send(backend::ev::TextDelta{"hello"});
    if (fail) return backend::TurnOutcome::failed("codex app-server stdout closed");
    tx.send(backend::ev::TurnComplete{});
    return backend::TurnOutcome::succeeded();
  }
};
}  // namespace

TEST(ChatTurn, InProcessRoad) {
  Turns t;
  InProcess be;
  EXPECT_TRUE(chat::run_turn(t.app, be, args("i1", "hello there")));
  ASSERT_EQ(kinds(t.payloads("i1")),
            (std::vector<std::string>{"event:session_init", "event:text_delta", "event:turn_complete", "end"}));
  EXPECT_EQ(t.payloads("i1")[0]["event"]["session_id"], "th-i1");
  EXPECT_EQ(be.seen_prompt, "hello there");

  be.fail = true;
  EXPECT_EQ(chat::run_turn(t.app, be, args("i2")).error(), "codex app-server stdout closed");
  EXPECT_EQ(kinds(t.payloads("i2")), (std::vector<std::string>{"event:session_init", "event:text_delta",
                                                               "error:codex app-server stdout closed"}));
  // No child process was registered for either turn, and the failed one left nothing behind.
  EXPECT_EQ(t.app.state<chat::ChatState>().size(), 0u);
}

TEST(ChatTurn, AttachmentsTravelWithThePrompt) {
  testenv::TempHome home;
  testenv::FakePath path;
  testenv::TempDir tmp;
  ScopedEnv rec("FAKE_CLAUDE_ARGS", (tmp.path() / "args").string());
  Turns t;
  auto a = args("a1", "look at these");
  // The second entry has no comma and cannot be decoded. It is dropped from the note without
  // failing the turn, and the third keeps its own number, so the files are 01 and 03.
  a.attachments = {{"photo.png", "image/png", "data:image/png;base64,iVBORw=="},
                   {"broken", "text/plain", "no comma here"},
                   {"C:\\Users\\me\\notes.txt", "text/plain", "data:text/plain;base64,aGVsbG8="}};
  ASSERT_TRUE(t.run(a));
  // Staging picks a new folder name each time, so the test has to look it up. The empty braces are
  // the end iterator of the directory listing.
  auto folders = std::vector<std::filesystem::path>(
      std::filesystem::directory_iterator(home.path() / ".zudozudevu/.attachments"), {});
  ASSERT_EQ(folders.size(), 1u);
  std::string dir = folders[0].string();
  auto argv = testenv::recorded_args(tmp.path() / "args");
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ(argv.back(),
            "look at these\n\n[The user attached these files \xe2\x80\x94 read them from disk as needed:]\n- " + dir +
                "/01-photo.png (image/png)\n- " + dir + "/03-notes.txt (text/plain)\n");
  EXPECT_EQ(testenv::read(folders[0] / "03-notes.txt"), "hello");
}

TEST(ChatTurn, UnstageableAttachmentsLeaveThePromptAsItIs) {
  testenv::FakePath path;
  testenv::TempDir tmp;
  ScopedEnv rec("FAKE_CLAUDE_ARGS", (tmp.path() / "args").string());
  // Staging needs HOME and fails without it. The turn goes on all the same, and the agent receives
  // the prompt with no note added, so a failed staging costs the user the files but not the
  // answer.
  ScopedEnv no_home("HOME", std::nullopt);
  Turns t;
  auto a = args("h1", "plain");
  a.attachments = {{"a.txt", "text/plain", "data:text/plain;base64,aGk="}};
  EXPECT_TRUE(t.run(a));
  auto argv = testenv::recorded_args(tmp.path() / "args");
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ(argv.back(), "plain");
}
