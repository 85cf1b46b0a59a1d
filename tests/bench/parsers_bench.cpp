// Throughput of the two output parsers over a 50,000-line turn shaped like the
// agents' real output: mostly text deltas, with thinking blocks, tool calls and
// tool results in between. Parsing must never be what slows a turn down
// (target: at least 100 MB/s).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "backend/claude_parser.h"
#include "backend/codex_parser.h"

namespace {

// The exact length of both streams. Each generator appends whole groups of lines until it reaches
// this number, then cuts back to it.
constexpr int kLines = 50000;
const std::string kSid = "4f0c6f4e-6a8e-4a38-9d0b-2f1f3c7d9b11";

// Builds 3 to 7 words, starting at a place in the table that moves with i. For i = 7 the count is
// 3 + 2 = 5 and the indices are 7, 8, 9, 0, 1, giving "time, and emits the parser ". No entry
// holds a quote or a backslash, so callers can splice the result into a JSON string without
// escaping.
std::string words(int i) {
  static const char* w[] = {"the ", "parser ", "reads ", "one ", "line ", "at ", "a ", "time, ", "and ", "emits "};
  std::string s;
  for (int k = 0; k < 3 + i % 5; ++k) s += w[(i + k) % 10];
  return s;
}

// Wraps an event in the outer stream record. The event must already be valid JSON, since it is
// pasted in as an object and not as a string. Adding i to a twelve-digit base keeps the last uuid
// group at twelve digits.
std::string claude_event(const std::string& event, int i) {
  return R"({"type":"stream_event","event":)" + event + R"(,"session_id":")" + kSid +
         R"(","parent_tool_use_id":null,"uuid":"0d6f1a2c-3b4e-4f5a-8b9c-)" + std::to_string(100000000000 + i) + "\"}";
}

// Repeats a pattern of 50 steps that yields 60 lines: 7 for the thinking block, 5 for the tool
// call and its result, 1 for the text block's start and 47 text deltas.
std::vector<std::string> claude_stream() {
  std::vector<std::string> v;
  v.push_back(R"({"type":"system","subtype":"init","cwd":"/home/u/.zudozudevu","session_id":")" + kSid +
              R"(","tools":["Bash","Read","Edit"],"model":"claude-sonnet-4-5","permissionMode":"bypassPermissions"})");
  int i = 0;
  while (static_cast<int>(v.size()) < kLines) {
    ++i;
    switch (i % 50) {
      case 0:
        v.push_back(claude_event(
            R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})", i));
        // Here i is a multiple of 50, so the five deltas carry 3, 4, 5, 6 and 7 words.
        for (int k = 0; k < 5; ++k)
          v.push_back(
              claude_event(R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":")" +
                               words(i + k) + "\"}}",
                           i));
        v.push_back(claude_event(R"({"type":"content_block_stop","index":0})", i));
        break;
      case 25:
        v.push_back(
            claude_event(R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_)" +
                             std::to_string(i) + R"(","name":"Bash","input":{}}})",
                         i));
        // The tool input arrives in two halves, neither of which is valid JSON alone. Joined, they
        // read {"command": "ls -la src"}.
        v.push_back(claude_event(
            R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"command\": \"ls -la"}})",
            i));
        v.push_back(claude_event(
            R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":" src\"}"}})",
            i));
        v.push_back(claude_event(R"({"type":"content_block_stop","index":1})", i));
        // The result repeats the id of the tool call above, such as toolu_25, which ties the two
        // together. It is a user record of its own, so it does not go through claude_event.
        v.push_back(
            R"({"type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_)" + std::to_string(i) +
            R"(","type":"tool_result","content":"total 8\ndrwxr-xr-x  2 u u 4096 main.cpp\n","is_error":false}]},"session_id":")" +
            kSid + "\"}");
        break;
      case 30:
        v.push_back(
            claude_event(R"({"type":"content_block_start","index":2,"content_block":{"type":"text","text":""}})", i));
        break;
      default:
        v.push_back(claude_event(
            R"({"type":"content_block_delta","index":2,"delta":{"type":"text_delta","text":")" + words(i) + "\"}}", i));
    }
  }
  // A step can add up to 7 lines, so the loop may pass the limit; this trims the surplus.
  v.resize(kLines);
  return v;
}

// Follows the same 50-step rhythm as claude_stream, but a cycle gives 58 lines because the command
// takes 3 instead of 5.
std::vector<std::string> codex_stream() {
  std::vector<std::string> v;
  v.push_back(R"({"method":"thread/started","params":{"thread":{"id":"0199a213-81c0-7800-8aa1-bbab2a035a53"}}})");
  int i = 0;
  // A fragment without braces of its own: each message splices it in as the last members of params
  // and then closes both objects with "}}".
  const std::string thread = R"("threadId":"0199a213-81c0-7800-8aa1-bbab2a035a53","turnId":"1")";
  while (static_cast<int>(v.size()) < kLines) {
    ++i;
    // Steps 50 to 99 share item_1. The prefixes r, c and m keep the reasoning, command and message
    // ids apart, so step 80 starts mitem_1 and the deltas of steps 81 to 99 refer to it.
    std::string id = "item_" + std::to_string(i / 50);
    switch (i % 50) {
      case 0:
        v.push_back(R"({"method":"item/started","params":{"item":{"id":"r)" + id + R"(","type":"reasoning"},)" +
                    thread + "}}");
        for (int k = 0; k < 5; ++k)
          v.push_back(R"({"method":"item/reasoning/summaryTextDelta","params":{"itemId":"r)" + id + R"(","delta":")" +
                      words(i + k) + "\"," + thread + "}}");
        v.push_back(R"({"method":"item/completed","params":{"item":{"id":"r)" + id +
                    R"(","type":"reasoning","summary":[]},)" + thread + "}}");
        break;
      case 25:
        v.push_back(R"({"method":"item/started","params":{"item":{"id":"c)" + id +
                    R"(","type":"commandExecution","command":"bash -lc 'ls -la src'","cwd":"/tmp"},)" + thread + "}}");
        v.push_back(R"({"method":"item/commandExecution/outputDelta","params":{"itemId":"c)" + id +
                    R"(","delta":"total 8\ndrwxr-xr-x  2 u u 4096 main.cpp\n",)" + thread + "}}");
        v.push_back(R"({"method":"item/completed","params":{"item":{"id":"c)" + id +
                    R"(","type":"commandExecution","command":"bash -lc 'ls -la src'","exitCode":0},)" + thread + "}}");
        break;
      case 30:
        v.push_back(R"({"method":"item/started","params":{"item":{"id":"m)" + id +
                    R"(","type":"agentMessage","text":""},)" + thread + "}}");
        break;
      default:
        v.push_back(R"({"method":"item/agentMessage/delta","params":{"itemId":"m)" + id + R"(","delta":")" + words(i) +
                    "\"," + thread + "}}");
    }
  }
  v.resize(kLines);
  return v;
}

// Works with a parser that can be default-constructed and whose push takes one line and returns
// something with a size.
template <class Parser>
void run(benchmark::State& state, const std::vector<std::string>& lines) {
  size_t bytes = 0;
  // The extra byte stands for the newline that ends each line in a real stream; the parser
  // receives the lines without it.
  for (const auto& l : lines) bytes += l.size() + 1;
  size_t events = 0;
  for (auto _ : state) {
    // A new parser for each pass keeps open blocks or items from the previous pass out of this
    // one.
    Parser p;
    for (const auto& l : lines) events += p.push(l).size();
  }
  // Using the event total keeps the compiler from dropping the parsing as work without a result.
  benchmark::DoNotOptimize(events);
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["lines"] = static_cast<double>(lines.size());
}

void BM_ClaudeParserStream(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count; the lines are built on the first call only, outside the timed loop.
  static const auto lines = claude_stream();
  run<backend::ClaudeParser>(state, lines);
}
void BM_CodexParserStream(benchmark::State& state) {
  static const auto lines = codex_stream();
  run<backend::CodexParser>(state, lines);
}

}  // namespace

BENCHMARK(BM_ClaudeParserStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodexParserStream)->Unit(benchmark::kMillisecond);
