import { describe, expect, it } from "vitest";
import { admit, MAX_FILE_BYTES, TOO_LARGE, TOO_MANY } from "./attachments";
import {
  codeBlockOf,
  groupParts,
  railBarWidth,
  railSizes,
  retryText,
  showsInput,
  thoughtLabel,
  toolLabel,
  toolTitle,
  userMessagePreview,
} from "./present";
import { pickSuggestions, SUGGESTIONS } from "./suggestions";
import type { MessagePart, ToolPart } from "./messages";

describe("tool rows", () => {
  it.each([
    ["Bash", { command: "ls" }, "Ran command"],
    ["shell", { command: ["ls"] }, "Ran command"],
    ["Read", { file_path: "/a/b/notes.md" }, "Read notes.md"],
    ["MultiEdit", { file_path: "/a/x.ts", edits: [] }, "Edited x.ts"],
    ["NotebookEdit", { file_path: "/a/n.ipynb" }, "NotebookEdit n.ipynb"],
    ["Read", { description: "Peek at config", file_path: "/a/c" }, "Peek at config"],
    ["Grep", { description: "", pattern: "x" }, "Searched files"],
    ["mcp__corvane__quote", null, "Ran mcp__corvane__quote"],
    ["constructor", {}, "Ran constructor"],
  ])("%s %j → %s", (name, input, title) => expect(toolTitle(name, input)).toBe(title));

  it("labels and icons", () => {
    expect(toolLabel("WebFetch")).toEqual({ label: "Fetched URL", icon: "link" });
    expect(toolLabel("Skill")).toEqual({ label: "Loaded skill", icon: "sparkles" });
    expect(toolLabel("toString")).toEqual({ label: "Ran toString", icon: "wrench" });
  });

  it("shows the input only when it holds more than the file path", () => {
    const t = (input: unknown) => ({ input }) as ToolPart;
    expect([t({ file_path: "/x" }), t({}), t(null), t({ file_path: "/x", limit: 5 }), t("raw")].map(showsInput)).toEqual([false, false, false, true, true]);
  });

  it.each([
    ["five backticks inside get a fence of six", "a ````` b", "``````\na ````` b\n``````"],
    ["JSON text is re-indented", ' {"a":[1]} ', '```json\n{\n  "a": [\n    1\n  ]\n}\n```'],
    ["text that only looks like JSON stays plain", "[not json", "```\n[not json\n```"],
  ])("code blocks: %s", (_n, value, md) => expect(codeBlockOf(value)).toBe(md));

  it("code blocks of non-text values are JSON", () => {
    expect(codeBlockOf({ ok: true })).toBe('```json\n{\n  "ok": true\n}\n```');
  });

  it("gathers runs of tools into one item", () => {
    const tool = { type: "tool" } as MessagePart;
    const text = { type: "text", text: "" } as MessagePart;
    expect(groupParts([tool, tool, text, tool]).map((i) => (i.kind === "tools" ? i.parts.length : "p"))).toEqual([2, "p", 1]);
  });
});

describe("texts and sizes", () => {
  it.each([
    [null, "Thought for a few seconds"],
    [300, "Thought for 1 second"],
    [1000, "Thought for 1 second"],
    [1001, "Thought for 2 seconds"],
    [0, "Thought for 1 second"],
  ])("thinking of %s ms → %s", (ms, text) => expect(thoughtLabel(ms)).toBe(text));

  it.each([
    [[{ type: "text", text: "  " }, { type: "text", text: " hi " }], "hi"],
    [[{ type: "file", name: "a.png", mediaType: "image/png", url: "" }, { type: "tool", name: "Bash" }], "⚙ Bash"],
    [[{ type: "file", name: "a.png", mediaType: "image/png", url: "" }], "📎 a.png"],
    [[], "…"],
  ])("rail preview %#", (parts, text) => expect(userMessagePreview({ parts: parts as MessagePart[] })).toBe(text));

  it("rail rows shrink past 20 and 40 messages; bars taper from the hovered one", () => {
    expect([1, 20, 21, 40, 41].map((n) => railSizes(n).row)).toEqual([9, 9, 7, 7, 5]);
    expect([0, 1, 2, 3, 4].map((i) => railBarWidth(i, 1))).toEqual([20, 26, 20, 14, 10]);
    expect(railBarWidth(3, null)).toBe(10);
  });

  it("suggestions: four distinct, or all when fewer", () => {
    const four = pickSuggestions(4);
    expect(new Set(four.map((s) => s.display)).size).toBe(4);
    expect(pickSuggestions(4, SUGGESTIONS.slice(0, 3))).toHaveLength(3);
    expect(SUGGESTIONS).toHaveLength(25);
  });
});

describe("adding files to the composer", () => {
  const f = (mb: number) => ({ size: mb * 1024 * 1024 });
  it.each([
    ["eleven on an empty composer", Array(11).fill(f(1)), 0, 10, TOO_MANY],
    ["five with seven attached", Array(5).fill(f(1)), 7, 3, TOO_MANY],
    ["a large and a small one: only the small, silently", [f(25), f(1)], 0, 1, null],
    ["only a large one", [f(25)], 0, 0, TOO_LARGE],
    ["exactly the limit fits", [{ size: MAX_FILE_BYTES }], 9, 1, null],
    ["a full composer", [f(1)], 10, 0, TOO_MANY],
    ["nothing", [], 3, 0, null],
  ])("%s", (_n, batch, have, added, notice) => {
    const r = admit(batch, have);
    expect(r.added).toHaveLength(added);
    expect(r.notice).toBe(notice);
  });
});

describe("a retried request in words", () => {
  it.each([
    [529, "overloaded", "Retrying (attempt 2 of 10): the service is overloaded"],
    [429, "rate_limit", "Retrying (attempt 2 of 10): too many requests for now"],
    [null, "unknown", "Retrying (attempt 2 of 10): the service could not be reached"],
    [503, "server_error", "Retrying (attempt 2 of 10): the service had an error (503)"],
    [401, "authentication_failed", "Retrying (attempt 2 of 10): the sign-in was refused"],
    [400, "invalid_request", "Retrying (attempt 2 of 10): invalid request (400)"],
    [418, "unknown", "Retrying (attempt 2 of 10): the service answered 418"],
  ])("%s %s", (error_status, error, text) => {
    expect(retryText({ attempt: 2, max_retries: 10, error_status, error, retry_delay_ms: 1000 })).toBe(text);
  });
  it("without a limit, only the attempt", () => {
    expect(retryText({ attempt: 1, max_retries: 0, error_status: 529, error: "overloaded", retry_delay_ms: null })).toBe(
      "Retrying (attempt 1): the service is overloaded",
    );
  });
});
