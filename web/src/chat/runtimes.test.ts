import { describe, expect, it } from "vitest";
import { ChatRuntimes, activeOf, runningSessions, unreadSessions } from "./runtimes";

function store() {
  let n = 0;
  return new ChatRuntimes(() => `k${++n}`);
}

describe("chat registry", () => {
  it("has neutral active values before any chat exists", () => {
    const s = store();
    expect(s.active).toMatchObject({ key: null, backend: "claude", messages: [], status: "ready", sessionId: null });
    expect(s.hasRuntime(null)).toBe(false);
    expect(s.hasRuntime("")).toBe(false);
  });

  it("opening a session that already has a chat reuses it, without a second runtime", () => {
    const s = store();
    const a = s.openSession("sess-1", "codex");
    const b = s.startNewChat("claude");
    expect(s.active.key).toBe(b);
    expect(s.openSession("sess-1", "codex")).toBe(a);
    expect(s.active.key).toBe(a);
    expect(Object.keys(s.getState().runtimes)).toEqual([a, b]);
  });

  it("switching back-end clears the session and keeps everything else; the same back-end changes nothing", () => {
    const s = store();
    const k = s.openSession("sess-2", "claude");
    const before = s.getState();
    s.setBackend("claude");
    expect(s.getState()).toBe(before);
    s.setBackend("codex");
    const rt = s.getState().runtimes[k];
    expect(rt).toMatchObject({ backend: "codex", sessionId: null });
    expect(s.getState().sessionOwner).toEqual({});
    // A new session for that id makes a new chat now.
    expect(s.openSession("sess-2", "claude")).not.toBe(k);
  });

  it("changes replace records and leave untouched runtimes as the same objects", () => {
    const s = store();
    const a = s.startNewChat("claude");
    const before = s.getState();
    const ra = before.runtimes[a];
    s.startNewChat("codex");
    const after = s.getState();
    expect(after).not.toBe(before);
    expect(after.runtimes[a]).toBe(ra);
    expect(Object.keys(before.runtimes)).toEqual([a]);
  });

  it("activating a chat clears its unread mark; running and unread sets name sessions only", () => {
    const s = store();
    const a = s.openSession("sa", "claude");
    const b = s.openSession("sb", "claude");
    const c = s.startNewChat("codex");
    // Mark as a finished turn would: a unread, b streaming, c (no session) streaming.
    const st = s.getState();
    (s as unknown as { set: (x: unknown) => void }).set({
      ...st,
      runtimes: {
        ...st.runtimes,
        [a]: { ...st.runtimes[a], unread: true },
        [b]: { ...st.runtimes[b], status: "streaming", currentTurnId: "t" },
        [c]: { ...st.runtimes[c], status: "streaming", currentTurnId: "u" },
      },
    });
    expect([...runningSessions(s.getState())]).toEqual(["sb"]);
    expect([...unreadSessions(s.getState())]).toEqual(["sa"]);
    s.setActive(a);
    expect(unreadSessions(s.getState()).size).toBe(0);
    expect(activeOf(s.getState()).sessionId).toBe("sa");
  });
});
