/*
 * Checks the Claude back-end in both directions: the command line it builds for a prompt, and the
 * events, retry notices and session id it reads from the program's JSON lines. The command tests
 * compare argument lists without starting anything, while the version and sign-in tests run a fake
 * claude whose output and exit code come from environment variables. The parser tests compare
 * events in their JSON form. Inside one parser the open block decides how later deltas and stops
 * are read, so the order of the lines is part of each case.
 */
#include "backend/claude.h"

#include <gtest/gtest.h>

#include "support/fake_agents.h"
#include "support/join.h"

using backend::ClaudeParser;
using testenv::join;
using testenv::parse_all;

namespace claude_out = testenv::claude_lines;  // Claude Code's output lines

namespace {
using Lines = std::vector<std::string>;

// The arguments of an interactive turn up to the prompt, joined by spaces. Unattended turns use
// another permission flag in another place, so their cases below are spelled out in full.
const std::string kInteractive =
    "claude -p --output-format stream-json --verbose --include-partial-messages --permission-mode bypassPermissions";

}  // namespace

// Joining by spaces hides where one argument ends, so the empty session id shows just as two
// spaces after --resume. That the prompt stays one argument is left to the next test.
TEST(ClaudeCommand, Forms) {
  std::filesystem::path skills = "/app/Contents/Resources/skills";
  struct Case {
    std::string prompt;
    std::optional<std::string> session;
    bool unattended;
    std::optional<std::filesystem::path> skills;
    std::string want;
  } cases[] = {
      {"hi", std::nullopt, false, std::nullopt, kInteractive + " -- hi"},
      {"hi", "abc", false, skills, kInteractive + " --resume abc -- hi"},  // interactive turns never add the folder
      {"hi", "abc", true, skills,
       "claude -p --output-format stream-json --verbose --dangerously-skip-permissions --include-partial-messages "
       "--add-dir /app/Contents/Resources/skills --resume abc -- hi"},
      {"hi", "abc", true, std::nullopt,
       "claude -p --output-format stream-json --verbose --dangerously-skip-permissions --include-partial-messages "
       "--resume abc -- hi"},
      {"hi", "", false, std::nullopt, kInteractive + " --resume  -- hi"},  // an empty id still resumes
  };
  for (auto& c : cases)
    EXPECT_EQ(join(backend::claude::command_line(c.prompt, c.session, c.unattended, c.skills), " "), c.want) << c.want;
}

TEST(ClaudeCommand, PromptIsOneArgumentAfterTheOptions) {
  // Prompts that look like options stay prompts: "--" ends the options first.
  for (std::string prompt : {"-x", "--version", "--", "two words \"quoted\"\nand a new line"}) {
    // Both command forms are tried because they put different options ahead of the prompt.
    for (bool unattended : {false, true}) {
      auto argv = backend::CLAUDE.command(prompt, "s1", unattended).argv;
      // Guards the index argv.size() - 2 below, which would wrap around on a list of fewer than
      // two arguments.
      ASSERT_GE(argv.size(), 3u);
      EXPECT_EQ(argv[argv.size() - 2], "--") << prompt;
      EXPECT_EQ(argv.back(), prompt);
      // The prompt must not turn up among the options as well. For "-x" the count is 1; for the
      // prompt "--" it is 2, the separator and the prompt itself.
      EXPECT_EQ(std::count(argv.begin(), argv.end(), prompt), prompt == "--" ? 2 : 1);
    }
  }
}

// The command leaves the working directory unset and adds no environment, so whoever starts it
// decides on both. The program is a bare name, which is looked up on PATH; that is how the fakes
// can take its place.
TEST(ClaudeCommand, SetsNothingButTheArguments) {
  auto o = backend::CLAUDE.command("hi", std::nullopt, true);
  EXPECT_FALSE(o.cwd);
  EXPECT_TRUE(o.env.empty());
  ASSERT_FALSE(o.argv.empty());
  EXPECT_EQ(o.argv.front(), "claude");
}

// The id comes from the first line that is of type system and subtype init and has a string
// session_id. Text that is not JSON, blank lines, a carriage return and a missing last newline do
// not disturb the search. A wrong type does not end it either: the line with 7 is passed over and
// s1 is taken from the next. The id on a result line does not count.
TEST(ClaudeSessionId, FirstSystemInitLine) {
  const std::string init = R"({"type":"system","subtype":"init","session_id":"s1"})";
  struct Case {
    std::string out;
    std::optional<std::string> want;
  } cases[] = {
      {init + "\n", "s1"},
      {"warming up\n\n" + init + "\r\n", "s1"},
      {"   \n" + init, "s1"},
      {R"({"type":"system","subtype":"status","session_id":"s0"})"
       "\n" +
           init,
       "s1"},
      {R"({"type":"system","subtype":"init","session_id":7})"
       "\n" +
           init,
       "s1"},
      {R"({"type":"result","session_id":"s9"})", std::nullopt},
      {"", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(backend::CLAUDE.extract_session_id(c.out), c.want) << c.out;
}

TEST(ClaudeChecks, VersionAndSignIn) {
  testenv::FakePath path;
  {
    // The blanks and the newline around the version must be trimmed away.
    testenv::ScopedEnv out("FAKE_CLAUDE_STDOUT", "  2.1.349 (Claude Code)  \n");
    EXPECT_EQ(backend::CLAUDE.detect(), "2.1.349 (Claude Code)");
    // The output set above is still in force, so the exit code alone makes detect give nothing.
    testenv::ScopedEnv code("FAKE_CLAUDE_EXIT", "1");
    EXPECT_EQ(backend::CLAUDE.detect(), std::nullopt);
  }
  // Being signed in takes both exit code 0 and output that is a single JSON object whose loggedIn
  // is the boolean true. The string "true", an array around the object and two objects in a row
  // all count as signed out. Blanks around the object and further fields do no harm.
  struct Case {
    std::string out;
    int code;
    bool want;
  } cases[] = {
      {R"({"loggedIn":true})", 0, true},    {" {\"loggedIn\": true, \"email\": \"a@b\"}\n", 0, true},
      {R"({"loggedIn":true})", 1, false},   {R"({"loggedIn":"true"})", 0, false},
      {R"({"loggedIn":false})", 0, false},  {R"({"email":"a@b"})", 0, false},
      {R"([{"loggedIn":true}])", 0, false}, {R"({"loggedIn":true}{"loggedIn":true})", 0, false},
      {"Logged in as a@b", 0, false},
  };
  for (auto& c : cases) {
    // Both variables are set per case and go out of scope with it, so output and exit code are
    // always a matching pair.
    testenv::ScopedEnv out("FAKE_CLAUDE_STDOUT", c.out);
    testenv::ScopedEnv code("FAKE_CLAUDE_EXIT", std::to_string(c.code));
    EXPECT_EQ(backend::CLAUDE.auth_ok(), c.want) << c.out << " / " << c.code;
  }
}

// A program that is not there reads as no version and not signed in; neither check reports an
// error of its own.
TEST(ClaudeChecks, MissingProgram) {
  testenv::FakePath path({});
  EXPECT_EQ(backend::CLAUDE.detect(), std::nullopt);
  EXPECT_FALSE(backend::CLAUDE.auth_ok());
}

// The message of a failed result is picked from several fields. A string `error` wins over
// `result`, `result` counts only as a string, and `errors` gives its strings joined by newlines,
// so ["a",3,"b"] becomes "a\nb". With nothing usable a fixed text stands in. is_error must be the
// boolean true: the string "true" yields no event, and neither does a successful result, not even
// turn_complete.
TEST(ClaudeParser, SessionAndResults) {
  struct Case {
    Lines in;
    Lines want;
  } cases[] = {
      {{R"({"type":"system","subtype":"init","session_id":"s1"})"}, {R"({"type":"session_init","session_id":"s1"})"}},
      {{R"({"type":"system","subtype":"status","session_id":"s1"})"}, {}},
      {{R"({"type":"result","is_error":true,"result":"r"})"}, {R"({"type":"error","message":"r"})"}},
      {{R"({"type":"result","is_error":true,"result":"r","error":"e"})"}, {R"({"type":"error","message":"e"})"}},
      {{R"({"type":"result","is_error":true,"result":5})"},
       {R"({"type":"error","message":"claude returned an error"})"}},
      // A failed --resume names its cause only in `errors`.
      {{R"({"type":"result","subtype":"error_during_execution","is_error":true,"errors":["No conversation found with session ID: abc"]})"},
       {R"({"type":"error","message":"No conversation found with session ID: abc"})"}},
      {{R"({"type":"result","is_error":true,"errors":["a",3,"b"]})"}, {R"({"type":"error","message":"a\nb"})"}},
      {{R"({"type":"result","is_error":true,"errors":[]})"},
       {R"({"type":"error","message":"claude returned an error"})"}},
      {{R"({"type":"result","is_error":false,"result":"done"})"}, {}},
      {{R"({"type":"result","is_error":"true","result":"done"})"}, {}},
      {{R"({"type":"assistant","message":{"content":[{"type":"text","text":"x"}]}})"}, {}},
  };
  for (auto& c : cases) {
    // A new parser per case, so no case depends on what an earlier one left behind.
    ClaudeParser p;
    EXPECT_EQ(parse_all(p, c.in), c.want) << c.in[0];
  }
}

// Retries of a request are news for the turn, not events of it: the real
// program's lines yield no event, and their notice is handed out once.
TEST(ClaudeParser, RetryNotices) {
  using backend::RetryNotice;
  // A field that is missing or of the wrong type falls back by itself and does not spoil the
  // notice: the attempt "2" becomes 0, the status "529" becomes none and the absent delay stays
  // unset. It is the subtype api_retry that makes a notice, so the status line gives none.
  struct Case {
    std::string line;
    std::optional<RetryNotice> want;
  } cases[] = {
      {R"({"type":"system","subtype":"api_retry","attempt":5,"max_retries":10,"retry_delay_ms":8595,"error_status":401,)"
       R"("error":"authentication_failed","session_id":"s","uuid":"u","written_at":"2026-12-18T03:24:52.809Z"})",
       RetryNotice{5, 10, 401, "authentication_failed", 8595}},
      {R"({"type":"system","subtype":"api_retry","attempt":1,"max_retries":10,"retry_delay_ms":518,"error_status":null,"error":"unknown"})",
       RetryNotice{1, 10, std::nullopt, "unknown", 518}},
      {R"({"type":"system","subtype":"api_retry","attempt":"2","error_status":"529"})",
       RetryNotice{0, 0, std::nullopt, "", std::nullopt}},
      {R"({"type":"system","subtype":"status","status":"requesting","session_id":"s"})", std::nullopt},
  };
  for (auto& c : cases) {
    ClaudeParser p;
    EXPECT_TRUE(p.push(c.line).empty()) << c.line;
    EXPECT_EQ(p.take_retry_notice(), c.want) << c.line;
    EXPECT_EQ(p.take_retry_notice(), std::nullopt) << "handed out twice: " << c.line;
  }
  // This time the notice is not taken before the next line is pushed, and that push drops it. A
  // caller therefore has to ask right after the line that brought the notice.
  ClaudeParser p;
  p.push(cases[0].line);
  p.push(R"({"type":"system","subtype":"init","session_id":"s1"})");
  EXPECT_EQ(p.take_retry_notice(), std::nullopt) << "a notice outlived its line";

  // Either sign is enough: status 401 although the error is unknown, or authentication_failed
  // although there is no status. Status 529 with "overloaded" shows neither.
  EXPECT_TRUE((RetryNotice{1, 10, 401, "unknown", {}}.auth_failure()));
  EXPECT_TRUE((RetryNotice{1, 10, std::nullopt, "authentication_failed", {}}.auth_failure()));
  EXPECT_FALSE((RetryNotice{1, 10, 529, "overloaded", {}}.auth_failure()));
  // A missing status is written as null and not left out.
  EXPECT_EQ(backend::to_json(RetryNotice{3, 10, std::nullopt, "unknown", 2130}).dump(),
            R"({"attempt":3,"max_retries":10,"error_status":null,"error":"unknown","retry_delay_ms":2130})");
}

// One user line may carry several results, and each gives its own event in the order of the line;
// the text entry beside them is skipped. is_error counts only as a boolean, so "yes" reads as
// false, and a missing tool_use_id becomes an empty id.
TEST(ClaudeParser, ToolResults) {
  // Pastes the content into a user line without escaping, so the argument must already be JSON
  // text.
  auto user = [](const std::string& content) {
    return R"({"type":"user","message":{"role":"user","content":)" + content + "}}";
  };
  // The output is a string whatever the content was. Entries of an array are joined by newlines: a
  // text entry gives its text, a string itself, and the image entry its compact JSON. An object is
  // printed with an indent of two and sorted keys, so b, a comes out as a, b. null gives an empty
  // string, and 2.5 and true give their JSON text.
  struct Case {
    std::string line;
    Lines want;
  } cases[] = {
      {user(R"([{"type":"text","text":"t"},{"type":"tool_result","tool_use_id":"a","content":"one"},)"
            R"({"type":"tool_result","tool_use_id":"b","content":"two","is_error":true}])"),
       {R"({"type":"tool_result","id":"a","output":"one","is_error":false})",
        R"({"type":"tool_result","id":"b","output":"two","is_error":true})"}},
      {user(
           R"([{"type":"tool_result","tool_use_id":"a","content":[{"type":"text","text":"a"},{"type":"image"},"s"]}])"),
       {R"({"type":"tool_result","id":"a","output":"a\n{\"type\":\"image\"}\ns","is_error":false})"}},
      {user(R"([{"type":"tool_result","content":{"b":[1,{}],"a":1}}])"),
       {R"({"type":"tool_result","id":"","output":"{\n  \"a\": 1,\n  \"b\": [\n    1,\n    {}\n  ]\n}","is_error":false})"}},
      {user(R"([{"type":"tool_result","tool_use_id":"a","content":null,"is_error":"yes"}])"),
       {R"({"type":"tool_result","id":"a","output":"","is_error":false})"}},
      {user(
           R"([{"type":"tool_result","tool_use_id":"a","content":2.5},{"type":"tool_result","tool_use_id":"b","content":true}])"),
       {R"({"type":"tool_result","id":"a","output":"2.5","is_error":false})",
        R"({"type":"tool_result","id":"b","output":"true","is_error":false})"}},
      {user(R"("a plain string")"), {}},
  };
  for (auto& c : cases) {
    ClaudeParser p;
    EXPECT_EQ(parse_all(p, {c.line}), c.want) << c.line;
  }
}

TEST(ClaudeParser, Blocks) {
  const std::string tool = claude_out::block_start(0, R"({"type":"tool_use","id":"t1","name":"Bash"})");
  // The fragment {"cmd": is not complete JSON, so it has to be passed on as text and cannot be
  // parsed at this point.
  const std::string json_delta = claude_out::delta(0, R"({"type":"input_json_delta","partial_json":"{\"cmd\":"})");
  // Input deltas and stops do not name their tool; the parser adds the id of the open block. The
  // first stop closes that block, so the second one in the tool case gives nothing. A text delta
  // without text still gives an event, with an empty text, and a tool id that is not a string,
  // such as 7, becomes empty.
  struct Case {
    const char* name;
    Lines in;
    Lines want;
  } cases[] = {
      {"tool block",
       {tool, json_delta, claude_out::block_stop(0), claude_out::block_stop(0)},
       {R"({"type":"tool_start","id":"t1","name":"Bash","input":{}})",
        R"({"type":"tool_input_delta","id":"t1","partial_json":"{\"cmd\":"})",
        R"({"type":"tool_input_stop","id":"t1"})"}},
      {"input delta outside a tool block",
       {json_delta, claude_out::block_start(0, R"({"type":"text"})"), json_delta},
       {R"({"type":"text_start"})"}},
      {"thinking block",
       {claude_out::block_start(0, R"({"type":"thinking","thinking":""})"),
        claude_out::delta(0, R"({"type":"thinking_delta","thinking":"a"})"),
        claude_out::delta(0, R"({"type":"thinking_delta","thinking":"b"})"), claude_out::block_stop(0)},
       {R"({"type":"thinking_start"})", R"({"type":"thinking_delta","text":"a"})",
        R"({"type":"thinking_delta","text":"b"})", R"({"type":"thinking_stop"})"}},
      {"text block has no stop",
       {claude_out::block_start(0, R"({"type":"text","text":""})"),
        claude_out::delta(0, R"({"type":"text_delta","text":"Hi"})"), claude_out::delta(0, R"({"type":"text_delta"})"),
        claude_out::block_stop(0)},
       {R"({"type":"text_start"})", R"({"type":"text_delta","text":"Hi"})", R"({"type":"text_delta","text":""})"}},
      {"a new block replaces the open one without a stop",
       {tool, claude_out::block_start(0, R"({"type":"text"})"), json_delta, claude_out::block_stop(0)},
       {R"({"type":"tool_start","id":"t1","name":"Bash","input":{}})", R"({"type":"text_start"})"}},
      {"tool input is kept as given",
       {claude_out::block_start(0, R"({"type":"tool_use","id":7,"input":{"z":[1,{"y":null}],"a":"b"}})")},
       {R"({"type":"tool_start","id":"","name":"","input":{"z":[1,{"y":null}],"a":"b"}})"}},
      {"other blocks and events",
       {claude_out::block_start(0, R"({"type":"server_tool_use","id":"x"})"),
        R"({"type":"stream_event","event":{"type":"message_stop"}})", R"({"type":"stream_event"})",
        R"({"type":"stream_event","event":{"type":5}})", json_delta},
       {}},
  };
  for (auto& c : cases) {
    // A block left open by one case would change how the deltas of the next are read, so each gets
    // its own parser.
    ClaudeParser p;
    EXPECT_EQ(parse_all(p, c.in), c.want) << c.name;
  }
}

TEST(ClaudeParser, UnusableLinesKeepTheOpenBlock) {
  ClaudeParser p;
  parse_all(p, {claude_out::block_start(0, R"({"type":"tool_use","id":"t1","name":"Bash"})")});
  EXPECT_EQ(parse_all(p, {"", "   \t", "not json", "{\"type\":", "[1]", "{\"type\":\"unknown\"}"}), Lines{});
  // The state is looked at before the stop line is pushed, because the stop closes the block.
  EXPECT_EQ(p.open_block(), ClaudeParser::OpenBlock::ToolUse);
  EXPECT_EQ(parse_all(p, {claude_out::block_stop(0)}), Lines{R"({"type":"tool_input_stop","id":"t1"})"});
}
