import { describe, expect, it } from "vitest";
import type { AgentEvent } from "../bridge/events";
import { applyAgentEvent } from "./fold";
import { newRuntime } from "./runtimes";
import type { ChatMessage, ChatRuntime } from "./messages";

const user: ChatMessage = { id: "u1", role: "user", parts: [{ type: "text", text: "hi" }] };
const older: ChatMessage = {
  id: "a0",
  role: "assistant",
  parts: [{ type: "tool", toolUseId: "old", name: "Bash", input: {}, inputJson: "", state: "input-available" }],
};

function streaming(): ChatRuntime {
  return { ...newRuntime("k", "claude"), messages: [older, user, { id: "a1", role: "assistant", parts: [], turnId: "t" }] };
}

// Events as the wire may carry them: some are not of the known model.
const wire = (e: unknown) => e as AgentEvent;

function fold(events: object[], rt = streaming()) {
  for (const e of events) rt = applyAgentEvent(rt, wire(e)).runtime;
  return rt;
}
const lastParts = (rt: ChatRuntime) => rt.messages[rt.messages.length - 1].parts;

const tool = (id: string, extra = {}) => ({
  type: "tool",
  toolUseId: id,
  name: "Bash",
  input: { command: "ls" },
  inputJson: "",
  state: "input-streaming",
  ...extra,
});

describe("folding agent events into the last assistant message", () => {
  const cases: Array<[string, object[], unknown[]]> = [
    ["a delta before any text_start is dropped", [{ type: "text_delta", text: "lost" }, { type: "text_start" }, { type: "text_delta", text: "kept" }], [{ type: "text", text: "kept" }]],
    [
      "text after a tool needs its own text_start, giving separate parts in order",
      [
        { type: "text_start" },
        { type: "text_delta", text: "before" },
        { type: "tool_start", id: "x", name: "Bash", input: { command: "ls" } },
        { type: "text_delta", text: "dropped" },
        { type: "text_start" },
        { type: "text_delta", text: "after" },
      ],
      [{ type: "text", text: "before" }, tool("x"), { type: "text", text: "after" }],
    ],
    [
      "partial JSON grows inputJson; input keeps its last valid value",
      [
        { type: "tool_start", id: "x", name: "Bash", input: null },
        { type: "tool_input_delta", id: "x", partial_json: '{"command":' },
        { type: "tool_input_delta", id: "x", partial_json: ' "ls"' },
      ],
      [tool("x", { input: {}, inputJson: '{"command": "ls"' })],
    ],
    [
      "a complete fragment replaces the input; stop makes it available",
      [
        { type: "tool_start", id: "x", name: "Bash", input: { command: "ls" } },
        { type: "tool_input_delta", id: "x", partial_json: '{"command":"pwd"}' },
        { type: "tool_input_stop", id: "x" },
      ],
      [tool("x", { input: { command: "pwd" }, inputJson: '{"command":"pwd"}', state: "input-available" })],
    ],
    [
      "a result, then a late input stop, keeps the error state",
      [
        { type: "tool_start", id: "x", name: "Bash", input: { command: "ls" } },
        { type: "tool_result", id: "x", output: "boom", is_error: true },
        { type: "tool_input_stop", id: "x" },
      ],
      [tool("x", { state: "output-error", output: "boom", isError: true })],
    ],
    [
      "thinking opens, grows and closes; a stray stop does nothing",
      [{ type: "thinking_stop" }, { type: "thinking_start" }, { type: "thinking_delta", text: "hmm" }, { type: "thinking_stop" }],
      [{ type: "thinking", text: "hmm", done: true }],
    ],
  ];
  it.each(cases)("%s", (_name, events, parts) => {
    expect(lastParts(fold(events))).toEqual(parts);
  });

  it("results for unknown ids, tools of earlier messages, unknown types and turn_complete change nothing", () => {
    const rt = fold([{ type: "tool_start", id: "x", name: "Read", input: {} }]);
    for (const e of [
      { type: "tool_result", id: "nope", output: "", is_error: false },
      { type: "tool_result", id: "old", output: "late", is_error: false },
      { type: "turn_complete" },
      { type: "mystery", text: "?" },
      null,
    ]) {
      expect(applyAgentEvent(rt, wire(e)).runtime).toBe(rt);
    }
  });

  it("events change nothing when the chat does not end with an assistant message", () => {
    const rt = { ...newRuntime("k", "claude"), messages: [user] };
    expect(applyAgentEvent(rt, { type: "text_start" }).runtime).toBe(rt);
    expect(applyAgentEvent(newRuntime("k", "claude"), wire({ type: "tool_start", id: "x", name: "a" })).runtime.messages).toEqual([]);
  });

  it("replaces only the streaming message and the part that changed", () => {
    const before = fold([{ type: "thinking_start" }, { type: "thinking_stop" }, { type: "text_start" }]);
    const after = fold([{ type: "text_delta", text: "x" }], before);
    expect(after).not.toBe(before);
    expect(after.messages[0]).toBe(before.messages[0]);
    expect(after.messages[1]).toBe(before.messages[1]);
    expect(after.messages[2]).not.toBe(before.messages[2]);
    expect(after.messages[2].parts[0]).toBe(before.messages[2].parts[0]);
    expect(after.messages[2].turnId).toBe("t");
  });

  it("session_init: an empty id is ignored and the first id stays", () => {
    const rt = streaming();
    expect(applyAgentEvent(rt, { type: "session_init", session_id: "" })).toEqual({ runtime: rt });
    const r = applyAgentEvent(rt, { type: "session_init", session_id: "s1" });
    expect(r.sessionInit).toBe("s1");
    expect(r.runtime.sessionId).toBe("s1");
    expect(applyAgentEvent(r.runtime, { type: "session_init", session_id: "s2" })).toEqual({ runtime: r.runtime });
  });

  it("error events: sign-in failures report expiry without a banner, others set it", () => {
    const rt = streaming();
    for (const m of ["API Error: 401 Unauthorized", "Not logged in · Please run /login", "Invalid API key"]) {
      expect(applyAgentEvent(rt, { type: "error", message: m })).toEqual({ runtime: rt, authExpired: true });
    }
    // "unauthorized" in lower case is not the sign-in pattern.
    expect(applyAgentEvent(rt, { type: "error", message: "unauthorized tool" }).runtime.error).toBe("unauthorized tool");
    expect(applyAgentEvent(rt, { type: "error", message: "rate limited" }).runtime.error).toBe("rate limited");
  });
});
