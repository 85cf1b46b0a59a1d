import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { emitEvent } from "../bridge";
import { newRuntime, type ActiveChat } from "../chat/runtimes";
import type { ViewName } from "../nav/viewKind";
import { REFRESH_DELAY_MS, useSidebarRefresh } from "./useSidebarRefresh";

const chat = (status: ActiveChat["status"], sessionId: string | null): ActiveChat => ({ ...newRuntime("k", "claude", sessionId), status });

function setup() {
  const hook = renderHook(({ view, active }: { view: ViewName; active: ActiveChat }) => useSidebarRefresh(view, active), {
    initialProps: { view: "chat", active: chat("ready", null) },
  });
  const later = (ms = REFRESH_DELAY_MS) => act(() => void vi.advanceTimersByTime(ms));
  return { ...hook, later, key: () => hook.result.current.refreshKey };
}

describe("useSidebarRefresh", () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  it("reads once for everything a short turn asks within a moment", () => {
    const { rerender, result, later, key } = setup();
    later();
    expect(key()).toBe(1);
    // The turn starts, gets its session, ends and settles, all within the delay.
    rerender({ view: "chat", active: chat("streaming", "s1") });
    act(() => result.current.bumpRefresh());
    act(() => result.current.bumpRefresh());
    rerender({ view: "chat", active: chat("ready", "s1") });
    later(REFRESH_DELAY_MS - 1);
    expect(key()).toBe(1);
    later(1);
    expect(key()).toBe(2);
    later(10 * REFRESH_DELAY_MS);
    expect(key()).toBe(2);
  });

  it("gives asks further apart a read each, finished automation runs included", async () => {
    const { result, later, key, unmount } = setup();
    later();
    act(() => result.current.bumpRefresh());
    later();
    expect(key()).toBe(2);
    await act(async () => emitEvent("automation-event", { status: "running" }));
    later();
    expect(key()).toBe(2);
    await act(async () => emitEvent("automation-event", { status: "done" }));
    later();
    expect(key()).toBe(3);
    // A read still waiting when the shell goes is dropped.
    act(() => result.current.bumpRefresh());
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
