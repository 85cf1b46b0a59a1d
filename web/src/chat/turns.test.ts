import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeNative } from "../test/fakeNative";
import type { Attachment } from "../bridge/records";
import { ChatRuntimes, shellState } from "./runtimes";
import type { ToolPart } from "./messages";

/** A native side that holds every turn open until the test settles it. */
function turnsNative() {
  const n = fakeNative({ hold: ["start_chat_turn"] });
  return {
    ...n,
    starts: () => n.argsOf("start_chat_turn"),
    stops: () => n.argsOf("stop_chat_turn").map((a) => a.turnId),
    turn: (turnId: string) => n.heldWith("start_chat_turn", "turnId", turnId)!,
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

let native: ReturnType<typeof turnsNative>;
let onAuthExpired: ReturnType<typeof vi.fn<(b: string) => void>>;
let onSessionsChanged: ReturnType<typeof vi.fn<() => void>>;
let cwd: string | null;

function store() {
  let n = 0;
  const s = new ChatRuntimes(() => `k${++n}`, false);
  s.inputs = { cwd: () => cwd, onAuthExpired, onSessionsChanged };
  return s;
}

const rtOf = (s: ChatRuntimes, key: string) => s.getState().runtimes[key];
const ev = (s: ChatRuntimes, turn: string, payload: object) => s.routeChatEvent({ turn_id: turn, payload: payload as any });
const att = (name: string): Attachment => ({ name, mediaType: "text/plain", dataUrl: `data:text/plain;base64,${btoa(name)}` });

beforeEach(() => {
  native = turnsNative();
  onAuthExpired = vi.fn<(b: string) => void>();
  onSessionsChanged = vi.fn<() => void>();
  cwd = "/home/u/.zudozudevu";
});
afterEach(() => vi.restoreAllMocks());

describe("sending", () => {
  it("starts a turn with the user and an empty assistant message, then ends on `end`", () => {
    const s = store();
    const k = s.startNewChat("codex");
    s.send("  hello  ", [att("a.txt")]);
    const [start] = native.starts();
    expect(start).toMatchObject({ prompt: "hello", sessionId: null, cwd, backend: "codex", attachments: [att("a.txt")] });
    const rt = rtOf(s, k);
    expect(rt).toMatchObject({ status: "streaming", currentTurnId: start.turnId });
    expect(rt.messages.map((m) => [m.role, m.parts.map((p) => p.type), m.turnId])).toEqual([
      ["user", ["file", "text"], undefined],
      ["assistant", [], start.turnId],
    ]);
    ev(s, start.turnId, { kind: "end" });
    expect(rtOf(s, k)).toMatchObject({ status: "ready", currentTurnId: null, unread: false });
    expect(s.getState().turnOwner).toEqual({});
    expect(onSessionsChanged).toHaveBeenCalledTimes(1);
  });

  it("a chat opened with a draft starts no turn; the draft is spent once a message goes out", () => {
    const s = store();
    const k = s.startNewChat("claude", "Refresh my board");
    expect(rtOf(s, k).draft).toBe("Refresh my board");
    expect(native.starts()).toEqual([]);
    s.send("Refresh my board please");
    expect(native.starts().map((a) => a.prompt)).toEqual(["Refresh my board please"]);
    expect(rtOf(s, k).draft).toBe("");
  });

  it("does nothing for blank text without files, or before the working directory is known", () => {
    const s = store();
    const k = s.startNewChat("claude");
    s.send("   ");
    cwd = null;
    s.send("hello");
    s.interruptAndSend("hello");
    expect(native.starts()).toEqual([]);
    expect(rtOf(s, k).messages).toEqual([]);
    expect(rtOf(s, k).error).toBeNull();
  });

  it("three messages typed during a turn become one turn with their texts and files in order", () => {
    const s = store();
    const k = s.startNewChat("claude");
    s.send("first");
    s.send("one", [att("1")]);
    s.send("", [att("2")]); // files only: no text, no blank paragraph
    s.send("three", [att("3")]);
    expect(rtOf(s, k).queue.map((q) => q.text)).toEqual(["one", "", "three"]);
    ev(s, native.starts()[0].turnId, { kind: "end" });
    const second = native.starts()[1];
    expect(second.prompt).toBe("one\n\nthree");
    expect(second.attachments.map((a: Attachment) => a.name)).toEqual(["1", "2", "3"]);
    const rt = rtOf(s, k);
    expect(rt.queue).toEqual([]);
    expect(rt.messages.filter((m) => m.role === "user")).toHaveLength(2);
    expect(native.starts()).toHaveLength(2);
  });

  it("an `error` ending keeps the queue; it goes out after the next turn that ends with `end`", () => {
    const s = store();
    const k = s.startNewChat("claude");
    s.send("a");
    s.send("queued");
    ev(s, native.starts()[0].turnId, { kind: "error", message: "claude exited with exit status: 2" });
    expect(rtOf(s, k)).toMatchObject({ status: "ready", error: "claude exited with exit status: 2" });
    expect(rtOf(s, k).queue).toHaveLength(1);
    expect(onSessionsChanged).not.toHaveBeenCalled();
    s.send("b");
    expect(rtOf(s, k).error).toBeNull();
    ev(s, native.starts()[1].turnId, { kind: "end" });
    expect(native.starts().map((a) => a.prompt)).toEqual(["a", "b", "queued"]);
  });

  it("stop: no banner, partial answer kept, late events and `end` ignored (no unread, queue not sent)", () => {
    const s = store();
    const k = s.startNewChat("claude");
    s.send("a");
    const t = native.starts()[0].turnId;
    ev(s, t, { kind: "event", event: { type: "text_start" } });
    ev(s, t, { kind: "event", event: { type: "text_delta", text: "partial" } });
    ev(s, t, { kind: "stderr", line: "usage: oops" });
    s.send("queued");
    s.startNewChat("claude"); // another chat is shown, so an `end` would mark unread
    s.setActive(k);
    s.stop();
    expect(native.stops()).toEqual([t]);
    const stopped = rtOf(s, k);
    expect(stopped).toMatchObject({ status: "ready", currentTurnId: null, error: null });
    s.startNewChat("claude");
    ev(s, t, { kind: "event", event: { type: "text_delta", text: " more" } });
    ev(s, t, { kind: "end" });
    expect(rtOf(s, k)).toBe(stopped);
    expect(stopped.messages[1].parts).toEqual([{ type: "text", text: "partial" }]);
    expect(native.starts()).toHaveLength(1);
  });

  it("interruptAndSend: the old turn is stopped and forgotten; its late rejection does not touch the new turn", async () => {
    const s = store();
    const k = s.startNewChat("claude");
    s.send("a");
    s.send("queued");
    const old = native.starts()[0].turnId;
    ev(s, old, { kind: "event", event: { type: "text_start" } });
    s.interruptAndSend("b");
    const fresh = native.starts()[1].turnId;
    expect(native.stops()).toEqual([old]);
    ev(s, old, { kind: "event", event: { type: "text_delta", text: "ignored" } });
    native.turn(old).reject("claude exited with exit status: 143");
    await flush();
    const rt = rtOf(s, k);
    expect(rt).toMatchObject({ status: "streaming", currentTurnId: fresh, error: null });
    expect(rt.queue.map((q) => q.text)).toEqual(["queued"]);
    expect(rt.messages.map((m) => m.role)).toEqual(["user", "assistant", "user", "assistant"]);
    expect(rt.messages[1].parts).toEqual([{ type: "text", text: "" }]);
  });

  it.each([
    ["stop", (s: ChatRuntimes) => s.stop()],
    ["interruptAndSend", (s: ChatRuntimes) => s.interruptAndSend("next")],
  ])("%s ends the stopped turn's open tool rows as stopped; finished ones keep their result", (_name, halt) => {
    const s = store();
    const k = s.startNewChat("claude");
    s.send("a");
    const t = native.starts()[0].turnId;
    const tool = (id: string) => ({ kind: "event", event: { type: "tool_start", id, name: "Bash", input: { command: id } } });
    for (const id of ["done", "streaming", "ready"]) ev(s, t, tool(id));
    ev(s, t, { kind: "event", event: { type: "tool_input_stop", id: "ready" } });
    ev(s, t, { kind: "event", event: { type: "tool_result", id: "done", output: "ok", is_error: false } });
    halt(s);
    const states = (rtOf(s, k).messages[1].parts as ToolPart[]).map((p) => [p.toolUseId, p.state]);
    expect(states).toEqual([
      ["done", "output-available"],
      ["streaming", "stopped"],
      ["ready", "stopped"],
    ]);
    // A late result of the stopped turn changes nothing.
    ev(s, t, { kind: "event", event: { type: "tool_result", id: "ready", output: "late", is_error: false } });
    expect((rtOf(s, k).messages[1].parts[2] as ToolPart).state).toBe("stopped");
  });

  it("a failing start shows the native text, or the fallback, and leaves the empty assistant message", async () => {
    const s = store();
    const k = s.startNewChat("claude");
    for (const [err, shown] of [
      ["unknown backend: gpt", "unknown backend: gpt"],
      [{ code: 1 }, "failed to start chat"],
    ] as const) {
      s.send("x");
      native.turn(native.starts().at(-1)!.turnId).reject(err);
      await flush();
      expect(rtOf(s, k)).toMatchObject({ status: "ready", currentTurnId: null, error: shown });
      expect(rtOf(s, k).messages.at(-1)).toMatchObject({ role: "assistant", parts: [] });
    }
    expect(s.getState().turnOwner).toEqual({});
  });

  it("a turn ending while another chat is shown marks it unread until it is shown", () => {
    const s = store();
    const k = s.openSession("sess", "claude");
    s.send("a");
    s.startNewChat("claude");
    ev(s, native.starts()[0].turnId, { kind: "end" });
    expect(rtOf(s, k).unread).toBe(true);
    s.setActive(k);
    expect(rtOf(s, k).unread).toBe(false);
  });

  it("session_init records the session and refreshes the sidebar once", () => {
    const s = store();
    const k = s.startNewChat("claude");
    s.send("a");
    const t = native.starts()[0].turnId;
    ev(s, t, { kind: "event", event: { type: "session_init", session_id: "s-1" } });
    ev(s, t, { kind: "event", event: { type: "session_init", session_id: "s-2" } });
    expect(rtOf(s, k).sessionId).toBe("s-1");
    expect(s.getState().sessionOwner).toEqual({ "s-1": k });
    expect(onSessionsChanged).toHaveBeenCalledTimes(1);
    // The next turn continues that session.
    ev(s, t, { kind: "end" });
    s.send("b");
    expect(native.starts()[1].sessionId).toBe("s-1");
  });

  it("deliveries without a payload, or for turns nobody follows, are ignored", () => {
    const s = store();
    s.startNewChat("claude");
    s.send("a");
    const before = s.getState();
    s.routeChatEvent(null);
    s.routeChatEvent({ turn_id: native.starts()[0].turnId } as any);
    ev(s, "someone-else", { kind: "end" });
    expect(s.getState()).toBe(before);
  });
});

describe("standard error of the agent", () => {
  it.each([
    ["a 401 is a sign-in failure: the turn is let go without a banner", ["Error: 401 Unauthorized"], { status: "ready", error: null }, 1],
    ["noise is never a banner, even with 'error' in it", ["ERROR codex_core::session: failed"], { status: "streaming", error: null }, 0],
    ["the first line with an error keyword stays", ["usage: claude [options]", "session not found"], { status: "streaming", error: "usage: claude [options]" }, 0],
    ["lines without a keyword only go to the console", ["warming up"], { status: "streaming", error: null }, 0],
  ])("%s", (_n, lines, expected, auth) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const s = store();
    const k = s.startNewChat("codex");
    s.send("a");
    const t = native.starts()[0].turnId;
    for (const line of lines) ev(s, t, { kind: "stderr", line });
    expect(rtOf(s, k)).toMatchObject(expected);
    expect(onAuthExpired).toHaveBeenCalledTimes(auth);
    if (auth) expect(onAuthExpired).toHaveBeenCalledWith("codex");
    expect(warn).toHaveBeenCalledTimes(lines.length);
    expect(warn.mock.calls[0][0]).toBe("[backend stderr]");
  });

  it("a line of spaces is not even logged; after a sign-in failure the turn's events are ignored", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const s = store();
    const k = s.startNewChat("claude");
    s.send("a");
    s.send("queued");
    const t = native.starts()[0].turnId;
    ev(s, t, { kind: "stderr", line: "   " });
    expect(warn).not.toHaveBeenCalled();
    ev(s, t, { kind: "stderr", line: "Not logged in" });
    ev(s, t, { kind: "end" });
    expect(rtOf(s, k).queue).toHaveLength(1);
    expect(native.stops()).toEqual([]);
  });
});

describe("a retried request and a refused sign-in", () => {
  const retry = (attempt: number, error_status: number | null, error: string) => ({
    kind: "status",
    retry: { attempt, max_retries: 10, error_status, error, retry_delay_ms: 500 },
  });

  it("a retry notice is the running turn's status until the agent gets through, never an error", () => {
    const s = store();
    const k = s.startNewChat("claude");
    s.send("a");
    const t = native.starts()[0].turnId;
    ev(s, t, { kind: "event", event: { type: "session_init", session_id: "s1" } });
    ev(s, t, retry(1, 529, "overloaded"));
    ev(s, t, retry(2, null, "unknown"));
    expect(rtOf(s, k)).toMatchObject({ status: "streaming", error: null, retry: { attempt: 2, error_status: null } });
    ev(s, t, { kind: "event", event: { type: "session_init", session_id: "s1" } });
    expect(rtOf(s, k).retry).toMatchObject({ attempt: 2 });
    ev(s, t, { kind: "event", event: { type: "text_start" } });
    expect(rtOf(s, k)).toMatchObject({ status: "streaming", retry: null });
    // A turn that ends while retrying takes its status with it.
    ev(s, t, retry(3, 500, "server_error"));
    ev(s, t, { kind: "end" });
    expect(rtOf(s, k)).toMatchObject({ status: "ready", retry: null, error: null });
    expect(onAuthExpired).not.toHaveBeenCalled();
  });

  it.each([
    ["a 401", 401, "authentication_failed"],
    ["the program's word alone", null, "authentication_failed"],
  ])("%s: the first notice shows the sign-in card and lets the turn go, without a banner", (_n, status, error) => {
    const s = store();
    const k = s.startNewChat("claude");
    s.send("a");
    s.send("queued");
    const t = native.starts()[0].turnId;
    ev(s, t, retry(1, status, error));
    expect(onAuthExpired).toHaveBeenCalledExactlyOnceWith("claude");
    expect(rtOf(s, k)).toMatchObject({ status: "ready", currentTurnId: null, retry: null, error: null });
    ev(s, t, { kind: "error", message: "Claude could not sign in: 401 Unauthorized (authentication_failed)" });
    expect(rtOf(s, k)).toMatchObject({ error: null, queue: [{ text: "queued" }] });
    expect(native.stops()).toEqual([]); // the native side ends the turn itself
  });

  it("a turn that fails for its sign-in (Codex's 401) shows the sign-in card and no banner", () => {
    const s = store();
    const k = s.startNewChat("codex");
    s.send("a");
    const t = native.starts()[0].turnId;
    const message = "unexpected status 401 Unauthorized: Missing bearer or basic authentication in header";
    ev(s, t, { kind: "event", event: { type: "error", message } });
    ev(s, t, { kind: "error", message });
    expect(rtOf(s, k)).toMatchObject({ status: "ready", currentTurnId: null, error: null });
    expect(onAuthExpired).toHaveBeenCalledWith("codex");
  });
});

describe("streamed text", () => {
  it("a burst of deltas is one change at the next frame, and lands before any later event", async () => {
    const s = store();
    const k = s.startNewChat("claude");
    s.send("a");
    const t = native.starts()[0].turnId;
    ev(s, t, { kind: "event", event: { type: "text_start" } });
    const changes = vi.fn();
    s.subscribe(changes);
    const before = s.getState();
    for (let i = 0; i < 1000; i++) ev(s, t, { kind: "event", event: { type: "text_delta", text: `${i} ` } });
    // Waiting, not applied one by one.
    expect(s.getState()).toBe(before);
    expect(changes).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(changes).toHaveBeenCalledTimes(1));
    const text = Array.from({ length: 1000 }, (_, i) => `${i} `).join("");
    expect(rtOf(s, k).messages[1].parts).toEqual([{ type: "text", text }]);
    // Waiting text goes in before a tool that comes after it.
    ev(s, t, { kind: "event", event: { type: "text_delta", text: "then" } });
    ev(s, t, { kind: "event", event: { type: "tool_start", id: "x", name: "Bash", input: {} } });
    expect(rtOf(s, k).messages[1].parts.map((p) => (p.type === "text" ? p.text.slice(-4) : p.type))).toEqual(["then", "tool"]);
  });
});

describe("a turn that is over", () => {
  const piecesOf = (s: ChatRuntimes, k: string) =>
    rtOf(s, k).messages.flatMap((m) => m.parts.map((p) => (p.type === "text" ? (p.pieces?.length ?? 0) : -1)));

  // Each way a turn can be over: the pieces its texts streamed in go; what
  // they make, everything else of the chat and the other turn's pieces stay.
  it.each([
    ["ends", (s: ChatRuntimes, t: string) => ev(s, t, { kind: "end" })],
    ["fails", (s: ChatRuntimes, t: string) => ev(s, t, { kind: "error", message: "boom" })],
    ["is stopped", (s: ChatRuntimes) => s.stop()],
    ["is replaced", (s: ChatRuntimes) => s.interruptAndSend("next")],
  ])("%s: its texts keep what they say without the pieces they streamed in", (_how, over) => {
    const s = store();
    const k = s.startNewChat("claude");
    const other = s.startNewChat("claude");
    s.send("elsewhere");
    const ot = native.starts()[0].turnId;
    ev(s, ot, { kind: "event", event: { type: "text_start" } });
    ev(s, ot, { kind: "event", event: { type: "text_delta", text: "still " } });
    s.flushStreamed();
    ev(s, ot, { kind: "event", event: { type: "text_delta", text: "going" } });
    s.setActive(k);
    s.send("a");
    const t = native.starts()[1].turnId;
    ev(s, t, { kind: "event", event: { type: "text_start" } });
    ev(s, t, { kind: "event", event: { type: "text_delta", text: "one " } });
    s.flushStreamed();
    ev(s, t, { kind: "event", event: { type: "text_delta", text: "two" } });
    ev(s, t, { kind: "event", event: { type: "tool_start", id: "x", name: "Bash", input: {} } });
    ev(s, t, { kind: "event", event: { type: "text_start" } });
    ev(s, t, { kind: "event", event: { type: "text_delta", text: "three" } });
    s.flushStreamed();
    expect(piecesOf(s, k)).toEqual([0, 2, -1, 1]);
    const user = rtOf(s, k).messages[0];
    over(s, t);
    const rt = rtOf(s, k);
    expect(rt.messages[0]).toBe(user);
    expect(rt.messages[1].parts.map((p) => (p.type === "text" ? p.text : p.type))).toEqual(["one two", "tool", "three"]);
    expect(piecesOf(s, k).slice(0, 4)).toEqual([0, 0, -1, 0]);
    expect(piecesOf(s, other)).toEqual([0, 2]);
  });
});

describe("a backlog of streamed text", () => {
  // Frames run by hand: each one applies what the page would draw in it.
  let frames: FrameRequestCallback[];
  beforeEach(() => {
    frames = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((f) => frames.push(f));
    vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {});
  });
  const frame = () => frames.splice(0).forEach((f) => f(performance.now()));
  const textOf = (s: ChatRuntimes, k: string) => rtOf(s, k).messages[1].parts.map((p) => (p.type === "text" ? p.text : p.type)).join("|");

  it("goes in slices a frame, with the events behind it in their turn; a stop applies all of it at once", () => {
    for (const stop of [false, true]) {
      const s = store();
      const k = s.startNewChat("claude");
      s.send("a");
      const t = native.starts().at(-1)!.turnId;
      ev(s, t, { kind: "event", event: { type: "text_start" } });
      const piece = "x".repeat(999) + "\n";
      for (let i = 0; i < 2000; i++) ev(s, t, { kind: "event", event: { type: "text_delta", text: piece } });
      ev(s, t, { kind: "event", event: { type: "tool_start", id: "t1", name: "Bash", input: {} } });
      ev(s, t, { kind: "end" });
      // Behind two million characters, the tool and the end wait.
      expect(rtOf(s, k).status).toBe("streaming");
      if (stop) {
        s.stop();
        expect(textOf(s, k)).toBe(piece.repeat(2000) + "|tool");
        expect(rtOf(s, k).status).toBe("ready");
        continue;
      }
      const lengths: number[] = [];
      for (let n = 0; n < 100 && rtOf(s, k).status === "streaming"; n++) {
        frame();
        lengths.push(textOf(s, k).length);
      }
      expect(lengths.length).toBeGreaterThan(2);
      expect(lengths.every((l, i) => l > (lengths[i - 1] ?? 0) || l === lengths.at(-1))).toBe(true);
      expect(textOf(s, k)).toBe(piece.repeat(2000) + "|tool");
      expect(rtOf(s, k).status).toBe("ready");
    }
  });

  it("cuts a text longer than a slice between characters, never inside one", () => {
    const s = store();
    const k = s.startNewChat("claude");
    s.send("a");
    const t = native.starts()[0].turnId;
    ev(s, t, { kind: "event", event: { type: "text_start" } });
    const big = "a" + "😀".repeat(400_000);
    ev(s, t, { kind: "event", event: { type: "text_delta", text: big } });
    frame();
    const first = textOf(s, k);
    expect(first.length).toBeLessThan(big.length);
    expect(first).toBe(big.slice(0, first.length));
    expect(first).not.toMatch(/[\uD800-\uDBFF]$/);
    for (let n = 0; n < 100 && frames.length; n++) frame();
    expect(textOf(s, k)).toBe(big);
  });
});

describe("what the shell redraws", () => {
  it("stays the same while text streams, and changes when the turn ends or a message is added", () => {
    const s = store();
    s.startNewChat("claude");
    s.send("a");
    const t = native.starts()[0].turnId;
    const before = shellState(s);
    ev(s, t, { kind: "event", event: { type: "text_start" } });
    ev(s, t, { kind: "event", event: { type: "text_delta", text: "streamed" } });
    s.flushStreamed();
    expect(s.getState()).not.toBe(before);
    expect(shellState(s)).toBe(before);
    s.send("queued");
    const queued = shellState(s);
    expect(queued).not.toBe(before);
    ev(s, t, { kind: "end" });
    expect(shellState(s)).not.toBe(queued);
    expect(shellState(s).runtimes[s.active.key!].messages).toHaveLength(4);
  });
});
