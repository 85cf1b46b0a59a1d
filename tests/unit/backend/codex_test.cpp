/*
 * Checks both ends of the Codex backend: the argument list built for a prompt, and the events and
 * session id read back from the program's output. The command and sign-in tests call the shared
 * backend::CODEX object, with testenv helpers setting up the path and environment it sees. The
 * parser tests are tables: a row's lines go in order through one new CodexParser, and what comes
 * out must match the expected events exactly. Two input shapes, dotted "type" lines and slashed
 * "method" notifications, lead to the same set of events.
 */
#include "backend/codex.h"

#include <gtest/gtest.h>

#include "support/fake_agents.h"
#include "support/join.h"

using backend::CodexParser;
using testenv::join;
using testenv::parse_all;

namespace {
using Lines = std::vector<std::string>;
// Held in joined form because commands are compared after join puts single spaces between
// arguments, so the order of the flags matters as well as their presence.
const std::string kFlags = "--json --skip-git-repo-check --dangerously-bypass-approvals-and-sandbox";
}  // namespace

// The session id chooses between a new run and "exec resume"; with no id, setting the last
// argument to true changes nothing. When there is an id, it sits between "resume" and the flags.
TEST(CodexCommand, Forms) {
  EXPECT_EQ(join(backend::CODEX.command("hi", std::nullopt, false).argv, " "), "codex exec " + kFlags + " -- hi");
  EXPECT_EQ(join(backend::CODEX.command("hi", std::nullopt, true).argv, " "), "codex exec " + kFlags + " -- hi");
  EXPECT_EQ(join(backend::CODEX.command("hi", "abc", false).argv, " "), "codex exec resume abc " + kFlags + " -- hi");
  EXPECT_EQ(join(backend::CODEX.command("hi", "", true).argv, " "), "codex exec resume  " + kFlags + " -- hi");
  // These prompts look like options or contain quotes and a newline. Each must arrive as one
  // unmodified argument right after "--", which ends option parsing. The check is on argv itself
  // because a joined string would hide where one argument stops and the next begins.
  for (std::string prompt : {"-x", "--version", "--", "a 'b' \"c\"\nd"}) {
    auto argv = backend::CODEX.command(prompt, std::nullopt, false).argv;
    // Stops the test before size() - 2 can wrap around on an unsigned size.
    ASSERT_GE(argv.size(), 2u);
    EXPECT_EQ(argv[argv.size() - 2], "--");
    EXPECT_EQ(argv.back(), prompt);
  }
}

// The id comes from thread_id of thread.started or from payload.id of session_meta. Unusable lines
// do not end the search: in the third case plain text, an empty line, a numeric id 5 and a
// thread.started without an id are all passed over before th2 is found. If no line supplies an id,
// the result is nullopt.
TEST(CodexSessionId, ThreadStartedOrSessionMeta) {
  struct Case {
    std::string out;
    std::optional<std::string> want;
  } cases[] = {
      // What `codex exec --json` prints first, and what `codex exec resume` takes.
      {R"({"type":"thread.started","thread_id":"th1"})"
       "\n"
       R"({"type":"turn.started"})",
       "th1"},
      {R"({"type":"session_meta","payload":{"id":"sm1"}})", "sm1"},
      {"noise\r\n\n"
       R"({"type":"session_meta","payload":{"id":5}})"
       "\n"
       R"({"type":"thread.started"})"
       "\n"
       R"({"type":"thread.started","thread_id":"th2"})",
       "th2"},
      {R"({"type":"turn.completed"})", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(backend::CODEX.extract_session_id(c.out), c.want) << c.out;
}

TEST(CodexChecks, VersionAndSignIn) {
  {
    testenv::FakePath path;
    EXPECT_EQ(backend::CODEX.detect(), "codex-cli 0.177.3");
    EXPECT_TRUE(backend::CODEX.auth_ok());
    // Sign-in is judged by exit status, so different output text must leave the answer true.
    testenv::ScopedEnv out("FAKE_CODEX_STDOUT", "whatever it says\n");
    EXPECT_TRUE(backend::CODEX.auth_ok());
    // A nonzero exit fails both checks: auth_ok turns false and detect gives nullopt. The earlier
    // output setting is still in scope here.
    testenv::ScopedEnv code("FAKE_CODEX_EXIT", "1");
    EXPECT_FALSE(backend::CODEX.auth_ok());
    EXPECT_EQ(backend::CODEX.detect(), std::nullopt);
  }
  // Created after the block above has closed, so the first FakePath and both environment settings
  // are already destroyed.
  testenv::FakePath none({});
  EXPECT_EQ(backend::CODEX.detect(), std::nullopt);
  EXPECT_FALSE(backend::CODEX.auth_ok());
}

// The command text a tool_start shows for a command item's `command` member.
TEST(CodexParser, CommandText) {
  // A wrapper is removed only when bash, sh or zsh, bare or by absolute path, is followed by -c or
  // -lc and a script in matching quotes. So "bash -lc 'ls -la'" becomes "ls -la", while an
  // unquoted script, a relative path, fish or a lone quote leaves the text whole. An array in
  // shell, flag, script form yields its third element; other arrays are joined with spaces without
  // their non-string members, so ["git","status",1] gives "git status". Numbers and null give an
  // empty command.
  struct Case {
    // Pasted unquoted into the event line, so a string case must bring its own JSON quotes; this
    // is what lets arrays, 42 and null be tested too.
    std::string command;  // JSON
    std::string want;
  } cases[] = {
      {R"("bash -lc 'ls -la'")", "ls -la"},
      {R"("sh -c \"echo hi\"")", "echo hi"},
      {R"("bash -lc ls")", "bash -lc ls"},
      // The real program names its shell by absolute path.
      {R"("/bin/bash -lc 'ls'")", "ls"},
      {R"("/usr/bin/bash -lc 'echo hello'")", "echo hello"},
      {R"("/usr/bin/zsh -c \"make\"")", "make"},
      {R"(["/bin/sh","-c","exit 1"])", "exit 1"},
      {R"("/usr/bin/fish -c 'ls'")", "/usr/bin/fish -c 'ls'"},
      {R"("usr/bin/bash -lc 'ls'")", "usr/bin/bash -lc 'ls'"},
      {R"("mybash -lc 'ls'")", "mybash -lc 'ls'"},
      {R"("bash -x 'ls'")", "bash -x 'ls'"},
      {R"("zsh -c 'a\"")", "zsh -c 'a\""},
      {R"("bash -c '")", "bash -c '"},
      {R"(["zsh","-lc","echo 'x'"])", "echo 'x'"},
      {R"(["bash","-x","y"])", "bash -x y"},
      {R"(["git","status",1])", "git status"},
      {"42", ""},
      {"null", ""},
  };
  for (auto& c : cases) {
    // All rows use item id "c" and the parser remembers ids, so sharing one parser would let an
    // earlier row affect a later one.
    CodexParser p;
    auto events =
        p.push(R"({"type":"item.started","item":{"id":"c","type":"command_execution","command":)" + c.command + "}}");
    // A started command gives a tool_start and then a tool_input_stop. Asserting the count first
    // keeps events[0] below from reading an empty list.
    ASSERT_EQ(events.size(), 2u) << c.command;
    EXPECT_EQ(std::get<backend::ev::ToolStart>(events[0]).input, nlohmann::ordered_json({{"command", c.want}}))
        << c.command;
  }
}

// An item that completes without having started still gets its opening events, but a second
// completion of the same command adds only another tool_result. In the exit code row, -1 is an
// error, while 1.0 and 18446744073709551615 are not. Reasoning text falls back to "summary", and a
// failed turn without a message gets a fixed one. Empty messages and unusable items produce
// nothing.
TEST(CodexParser, ExecEvents) {
  struct Case {
    const char* name;
    Lines in;
    // Serialized events, compared as text, so key order and the number of events count too.
    Lines want;
  } cases[] = {
      {"thread",
       {R"({"type":"thread.started","thread_id":"th1"})", R"({"type":"thread.started"})"},
       {R"({"type":"session_init","session_id":"th1"})"}},
      {"message never started",
       {R"({"type":"item.completed","item":{"id":"i","type":"agent_message","text":"hi"}})",
        R"({"type":"item.completed","item":{"id":"j","type":"agent_message","text":""}})"},
       {R"({"type":"text_start"})", R"({"type":"text_delta","text":"hi"})"}},
      {"reasoning never started",
       {R"({"type":"item.completed","item":{"id":"r","type":"reasoning","text":"think"}})",
        R"({"type":"item.completed","item":{"id":"r2","type":"reasoning","summary":"sum"}})"},
       {R"({"type":"thinking_start"})", R"({"type":"thinking_delta","text":"think"})", R"({"type":"thinking_stop"})",
        R"({"type":"thinking_start"})", R"({"type":"thinking_delta","text":"sum"})", R"({"type":"thinking_stop"})"}},
      {"command completed without a start, then again",
       {R"({"type":"item.completed","item":{"id":"c","type":"command_execution","command":"ls","aggregated_output":"x","exit_code":0}})",
        R"({"type":"item.completed","item":{"id":"c","type":"command_execution","command":"ls","aggregated_output":"x","exit_code":0}})"},
       {R"({"type":"tool_start","id":"c","name":"shell","input":{"command":"ls"}})",
        R"({"type":"tool_input_stop","id":"c"})", R"({"type":"tool_result","id":"c","output":"x","is_error":false})",
        R"({"type":"tool_result","id":"c","output":"x","is_error":false})"}},
      {"exit codes",
       {R"({"type":"item.completed","item":{"id":"a","type":"command_execution","exit_code":1.0}})",
        R"({"type":"item.completed","item":{"id":"a","type":"command_execution","exit_code":-1}})",
        R"({"type":"item.completed","item":{"id":"a","type":"command_execution","exit_code":18446744073709551615}})",
        R"({"type":"item.completed","item":{"id":"a","type":"command_execution","exit_code":"1","exitCode":3}})"},
       {R"({"type":"tool_start","id":"a","name":"shell","input":{"command":""}})",
        R"({"type":"tool_input_stop","id":"a"})", R"({"type":"tool_result","id":"a","output":"","is_error":false})",
        R"({"type":"tool_result","id":"a","output":"","is_error":true})",
        R"({"type":"tool_result","id":"a","output":"","is_error":false})",
        R"({"type":"tool_result","id":"a","output":"","is_error":true})"}},
      {"turn end",
       {R"({"type":"turn.started"})", R"({"type":"turn.completed","usage":{}})"},
       {R"({"type":"turn_complete"})"}},
      // A failed turn carries its own message; reconnect notices are not failures.
      {"failures",
       {R"j({"type":"error","message":"Reconnecting... 2/5 (stream disconnected before completion)"})j",
        R"({"type":"turn.failed","error":{"message":"unexpected status 401 Unauthorized"}})",
        R"({"type":"turn.failed"})"},
       {R"({"type":"error","message":"unexpected status 401 Unauthorized"})",
        R"({"type":"error","message":"codex turn failed"})"}},
      {"items without a usable type",
       {R"({"type":"item.started"})", R"({"type":"item.started","item":{"type":7}})",
        R"({"type":"item.completed","item":"x"})", R"({"type":"item.started","item":{"type":"file_change","id":"f"}})",
        R"({"type":5})"},
       {}},
  };
  for (auto& c : cases) {
    CodexParser p;
    EXPECT_EQ(parse_all(p, c.in), c.want) << c.name;
  }
}

// Text already streamed is not repeated on completion: after the delta "he", a completed "hello"
// adds nothing. Command output is instead collected by itemId until the item completes, so "a" and
// "b" give "ab", and a delta without an itemId is dropped. An aggregatedOutput replaces the
// collected text, which is gone by the next completion. When both are present, threadId wins over
// thread.id, and a top-level message over the nested one. A non-string method discards the line
// even if its "type" would be valid.
TEST(CodexParser, Notifications) {
  struct Case {
    const char* name;
    Lines in;
    Lines want;
  } cases[] = {
      {"thread",
       {R"({"method":"thread/started","params":{"thread":{"id":"th2"}}})",
        R"({"method":"thread/started","params":{"threadId":"th3","thread":{"id":"x"}}})",
        R"({"method":"thread/started","params":{"thread":{}}})"},
       {R"({"type":"session_init","session_id":"th2"})", R"({"type":"session_init","session_id":"th3"})"}},
      {"errors",
       {R"({"method":"error","params":{"error":{"message":"m"}}})", R"({"method":"error"})",
        R"({"method":"error","params":{"message":"top","error":{"message":"m"}}})"},
       {R"({"type":"error","message":"m"})", R"({"type":"error","message":"codex app-server error"})",
        R"({"type":"error","message":"top"})"}},
      {"not notifications",
       {R"({"method":5,"type":"turn.completed"})", R"({"id":3,"result":{"ok":true}})",
        R"({"method":"turn/started","params":{"turn":{"id":"t"}}})"},
       {}},
      {"message streamed",
       {R"({"method":"item/started","params":{"item":{"id":"m","type":"agentMessage"}}})",
        R"({"method":"item/agentMessage/delta","params":{"itemId":"m","delta":"he"}})",
        R"({"method":"item/agentMessage/delta","params":{"itemId":"m"}})",
        R"({"method":"item/completed","params":{"item":{"id":"m","type":"agentMessage","text":"hello"}}})",
        R"({"method":"turn/completed","params":{"turn":{"id":"t"}}})"},
       {R"({"type":"text_start"})", R"({"type":"text_delta","text":"he"})", R"({"type":"turn_complete"})"}},
      {"reasoning streamed",
       {R"({"method":"item/started","params":{"item":{"id":"r","type":"reasoning"}}})",
        R"({"method":"item/reasoning/summaryTextDelta","params":{"itemId":"r","delta":"a"}})",
        R"({"method":"item/reasoning/textDelta","params":{"itemId":"r","text":"b"}})",
        R"({"method":"item/completed","params":{"item":{"id":"r","type":"reasoning","text":"ignored"}}})"},
       {R"({"type":"thinking_start"})", R"({"type":"thinking_delta","text":"a"})",
        R"({"type":"thinking_delta","text":"b"})", R"({"type":"thinking_stop"})"}},
      {"command with streamed output",
       {R"({"method":"item/started","params":{"item":{"id":"c","type":"commandExecution","command":"bash -lc 'ls -la'"}}})",
        R"({"method":"item/commandExecution/outputDelta","params":{"itemId":"c","delta":"a"}})",
        R"({"method":"item/commandExecution/outputDelta","params":{"delta":"lost"}})",
        R"({"method":"item/commandExecution/outputDelta","params":{"itemId":"c","delta":"b"}})",
        R"({"method":"item/completed","params":{"item":{"id":"c","type":"commandExecution","exitCode":2}}})"},
       {R"({"type":"tool_start","id":"c","name":"shell","input":{"command":"ls -la"}})",
        R"({"type":"tool_input_stop","id":"c"})", R"({"type":"tool_result","id":"c","output":"ab","is_error":true})"}},
      {"aggregated output wins over streamed",
       {R"({"method":"item/commandExecution/outputDelta","params":{"itemId":"c","delta":"s"}})",
        R"({"method":"item/completed","params":{"item":{"id":"c","type":"commandExecution","aggregatedOutput":"agg"}}})",
        R"({"method":"item/completed","params":{"item":{"id":"c","type":"commandExecution"}}})"},
       {R"({"type":"tool_start","id":"c","name":"shell","input":{"command":""}})",
        R"({"type":"tool_input_stop","id":"c"})", R"({"type":"tool_result","id":"c","output":"agg","is_error":false})",
        R"({"type":"tool_result","id":"c","output":"","is_error":false})"}},
      {"notification without params reads itself",
       {R"({"method":"item/agentMessage/delta","delta":"x"})"},
       {R"({"type":"text_delta","text":"x"})"}},
  };
  for (auto& c : cases) {
    // Started items and collected output live in the parser, and rows reuse ids such as "c", so
    // each row needs its own.
    CodexParser p;
    EXPECT_EQ(parse_all(p, c.in), c.want) << c.name;
  }
}
