/*
 * Pins what the two chat back-ends share: the JSON form of agent events, the fixed list and its
 * lookups, the status listing, and how the line parsers treat unusable input. The status tests put
 * fake programs on PATH, so the expected versions and sign-in states come from those fakes and not
 * from the machine. The same listing is checked in process and through a driver program that takes
 * a request on standard input. The parser test keeps one parser of each kind for its whole length,
 * so damage done by an early line shows in the last checks.
 */
#include <gtest/gtest.h>

#include "backend/claude.h"
#include "backend/codex.h"
#include "support/fake_agents.h"

namespace ev = backend::ev;
using nlohmann::ordered_json;

// Whole strings are compared, so key order counts as well as values. The tool input is an
// ordered_json: {"z":1,"a":[true]} must come out with z first, where plain nlohmann json would
// sort a before it.
TEST(AgentEvent, JsonForm) {
  struct Case {
    backend::AgentEvent e;
    std::string want;
  } cases[] = {
      {ev::SessionInit{"s"}, R"({"type":"session_init","session_id":"s"})"},
      {ev::TextStart{}, R"({"type":"text_start"})"},
      {ev::TextDelta{"Hi"}, R"({"type":"text_delta","text":"Hi"})"},
      {ev::ThinkingStart{}, R"({"type":"thinking_start"})"},
      {ev::ThinkingDelta{"t"}, R"({"type":"thinking_delta","text":"t"})"},
      {ev::ThinkingStop{}, R"({"type":"thinking_stop"})"},
      {ev::ToolStart{"1", "Bash", ordered_json::parse(R"({"z":1,"a":[true]})")},
       R"({"type":"tool_start","id":"1","name":"Bash","input":{"z":1,"a":[true]}})"},
      {ev::ToolStart{"1", "x", ordered_json("text")}, R"({"type":"tool_start","id":"1","name":"x","input":"text"})"},
      {ev::ToolInputDelta{"1", "{\"a"}, R"({"type":"tool_input_delta","id":"1","partial_json":"{\"a"})"},
      {ev::ToolInputStop{"1"}, R"({"type":"tool_input_stop","id":"1"})"},
      {ev::ToolResult{"1", "out", true}, R"({"type":"tool_result","id":"1","output":"out","is_error":true})"},
      {ev::TurnComplete{}, R"({"type":"turn_complete"})"},
      {ev::Error{"bad"}, R"({"type":"error","message":"bad"})"},
  };
  for (auto& c : cases) EXPECT_EQ(backend::to_json(c.e).dump(), c.want);
}

TEST(Backends, FixedListAndLookup) {
  auto all = backend::all_backends();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]->id(), "claude");
  EXPECT_EQ(all[0]->label(), "Claude");
  EXPECT_EQ(all[1]->id(), "codex");
  EXPECT_EQ(all[1]->label(), "ChatGPT");
  // The lookup gives the address of the shared object, so back-ends can be compared by pointer.
  EXPECT_EQ(*backend::backend_by_id("claude"), &backend::CLAUDE);
  EXPECT_EQ(*backend::backend_by_id("codex"), &backend::CODEX);
  // Ids match exactly: other case, a leading space and the empty string are refused, and the error
  // repeats the text as given. "gpt" fails here although it is a typed name of codex further down,
  // since the two lookups accept different names.
  for (std::string id : {"Claude", "CODEX", "", " claude", "gpt"})
    EXPECT_EQ(backend::backend_by_id(id).error(), "unknown backend: " + id);
  // The names a person may type: each chooses one back-end, the id among them.
  EXPECT_EQ(&backend::default_backend(), &backend::CLAUDE);
  for (const backend::Backend* b : all) {
    EXPECT_EQ(backend::backend_by_typed_name(b->id()), b);
    for (std::string_view n : b->typed_names()) EXPECT_EQ(backend::backend_by_typed_name(n), b) << n;
  }
  EXPECT_EQ(backend::backend_by_typed_name("gpt"), &backend::CODEX);
  // Typed names are case-sensitive too, and a miss is a null pointer here, not an error value as
  // with backend_by_id.
  EXPECT_EQ(backend::backend_by_typed_name("Claude"), nullptr);
}

// A declined turn may be run another way by its caller, as the chat turn does with `codex exec`,
// so it must leave no event behind and no turn id that a stop could find.
TEST(Backends, DecliningTurnClosesTheChannelWithoutEvents) {
  testenv::FakePath none({});  // Codex declines only when it cannot be started
  for (const backend::Backend* b : backend::all_backends()) {
    auto ch = std::make_shared<tasks::Channel<backend::ChatBackendEvent>>();
    auto r = b->run_chat_turn({"t1", "hi", std::nullopt, std::nullopt}, backend::ChatEventSender(ch));
    EXPECT_EQ(r.kind, backend::TurnOutcome::Kind::NotHandled) << b->id();
    EXPECT_TRUE(ch->closed());
    // The channel is closed, so recv gives nothing unless an event was sent before the turn was
    // declined.
    EXPECT_FALSE(ch->recv());
    EXPECT_FALSE(b->stop_chat_turn("t1"));
  }
}

namespace {
// Puts one JSON line per back-end into a single string, so that one comparison covers their
// number, order and fields.
std::string statuses() {
  std::string s;
  for (auto& st : backend::list_backends()) s += st.to_json().dump() + "\n";
  return s;
}
}  // namespace

// A back-end whose program is missing stays in the list, with a null version and authed false.
// Each FakePath lives in a block of its own, so one set of programs is gone before the next is put
// in place.
TEST(Backends, ListStatus) {
  {
    testenv::FakePath none({});
    EXPECT_EQ(statuses(),
              "{\"id\":\"claude\",\"label\":\"Claude\",\"version\":null,\"authed\":false}\n"
              "{\"id\":\"codex\",\"label\":\"ChatGPT\",\"version\":null,\"authed\":false}\n");
  }
  {
    testenv::FakePath only_codex({"codex"});
    EXPECT_EQ(statuses(),
              "{\"id\":\"claude\",\"label\":\"Claude\",\"version\":null,\"authed\":false}\n"
              "{\"id\":\"codex\",\"label\":\"ChatGPT\",\"version\":\"codex-cli 0.177.3\",\"authed\":true}\n");
  }
  {
    testenv::FakePath both;
    EXPECT_EQ(statuses(),
              "{\"id\":\"claude\",\"label\":\"Claude\",\"version\":\"2.1.349 (Claude Code)\",\"authed\":true}\n"
              "{\"id\":\"codex\",\"label\":\"ChatGPT\",\"version\":\"codex-cli 0.177.3\",\"authed\":true}\n");
  }
}

TEST(Backends, ListStatusThroughTheDispatchDriver) {
  auto run = [](std::string path) {
    proc::Options o;
    // A full path, so that finding the driver does not depend on the PATH under test, which is
    // empty in the first call.
    o.argv = {(testenv::binary_dir() / "tests/zz-dispatch").string()};
    o.env["PATH"] = path;
    auto r = proc::run(o, std::chrono::seconds(30), std::string(R"({"id":1,"cmd":"list_backends"})") + "\n");
    EXPECT_TRUE(r) << (r ? "" : r.error());
    // A failed run has been reported by the line above; the empty string then fails the caller's
    // comparison instead of reading a result that is not there.
    return r ? r->out : std::string();
  };
  EXPECT_EQ(run(""), R"({"id":1,"ok":true,"value":[{"id":"claude","label":"Claude","version":null,"authed":false},)"
                     R"({"id":"codex","label":"ChatGPT","version":null,"authed":false}]})"
                     "\n");
  // The raw string needs the delimiter j because the text itself holds a closing parenthesis
  // followed by a quote, after "Claude Code", which would end a plain raw string.
  EXPECT_EQ(
      run(testenv::fakes_dir().string()),
      R"j({"id":1,"ok":true,"value":[{"id":"claude","label":"Claude","version":"2.1.349 (Claude Code)","authed":true},)j"
      R"({"id":"codex","label":"ChatGPT","version":"codex-cli 0.177.3","authed":true}]})"
      "\n");
}

// Whatever a line holds, a parser yields nothing for it, does not crash, and is
// left as it was: the following real line still parses in context.
TEST(Parsers, HostileLinesYieldNothing) {
  // Nesting this deep would exhaust the stack of a reader that recurses once per level. It is used
  // twice below: unclosed, and closed so that it is well-formed.
  std::string deep_array(200000, '[');
  // 8 << 20 is 8388608 bytes of padding in a well-formed line of an unknown type, so size is what
  // this case adds.
  std::string huge_unknown = R"({"type":"nope","pad":")" + std::string(8 << 20, 'x') + "\"}";
  std::string nul_inside = R"({"type":"thread.started","thread_id":"a)";
  // Appended as a char, since a literal converted from a C string would end at the NUL.
  nul_inside += '\0';
  nul_inside += R"(b"})";
  std::vector<std::string> hostile = {
      "",
      "\t \r",
      "not json",
      "{",
      R"({"type":"stream_event","event":{"type":"content_block_delta")",  // cut short
      "[1,2,3]",
      "\"a string\"",
      "null",
      "42",
      R"({"type":5})",
      R"({"type":null,"method":null})",
      R"({"method":5})",
      R"({"type":"nope"})",
      R"({"type":"stream_event","event":"content_block_stop"})",
      R"({"type":"user","message":[]})",
      R"({"type":"item.completed","item":[]})",
      "{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"\xff\xfe\"}",  // invalid UTF-8
      "\xc3\x28\xa0\xa1",
      deep_array,
      deep_array + std::string(200000, ']'),
      R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_use","id":"x","input":)" +
          std::string(5000, '[') + std::string(5000, ']') + "}}}",
      huge_unknown,
      nul_inside,
  };
  const std::string claude_tool =
      R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_use","id":"t1","name":"Bash"}}})";
  const std::string claude_stop = R"({"type":"stream_event","event":{"type":"content_block_stop"}})";
  // The tool block opened here is the state that the hostile lines could spoil.
  backend::ClaudeParser claude;
  claude.push(claude_tool);
  backend::CodexParser codex;
  // The started item m is the Codex parser's context: the completion at the end names the same
  // item, and its text must not come out as a new event.
  codex.push(R"({"method":"item/started","params":{"item":{"id":"m","type":"agentMessage"}}})");
  for (size_t i = 0; i < hostile.size(); ++i) {
    EXPECT_TRUE(claude.push(hostile[i]).empty()) << "claude, case " << i;
    EXPECT_TRUE(codex.push(hostile[i]).empty()) << "codex, case " << i;
  }
  // The stop line carries no id, so t1 can come only from the block opened before the loop.
  EXPECT_EQ(testenv::to_lines(claude.push(claude_stop)),
            std::vector<std::string>{R"({"type":"tool_input_stop","id":"t1"})"});
  EXPECT_TRUE(codex.push(R"({"method":"item/completed","params":{"item":{"id":"m","type":"agentMessage","text":"x"}}})")
                  .empty());
}
