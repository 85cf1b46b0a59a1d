import { describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import { SessionRow, Sidebar, askSidebarAhead, dropSidebarAhead } from "./Sidebar";
import { CommandPalette } from "./CommandPalette";
import { fakeNative } from "../test/fakeNative";

const s = { id: "abcdef1234", mtime_ms: Date.now() - 120_000, preview: "hello", message_count: 1, source: "claude" as const };

describe("session row marks", () => {
  it.each([
    // running, unread, active → what shows on the right
    [true, true, false, "Working"],
    [true, false, true, "Working"],
    [false, true, false, "Unread"],
    [false, true, true, "2m"],
    [false, false, false, "2m"],
  ])("running=%s unread=%s active=%s shows %s", (running, unread, active, want) => {
    render(
      <ul>
        <SessionRow s={s} running={running} unread={unread} active={active} now={Date.now()} onSelect={() => {}} />
      </ul>,
    );
    const row = screen.getByTestId("session-row");
    const marks = {
      Working: within(row).queryByLabelText("Working"),
      Unread: within(row).queryByLabelText("Unread"),
    };
    if (want === "Working" || want === "Unread") {
      expect(marks[want]).not.toBeNull();
      for (const [k, v] of Object.entries(marks)) if (k !== want) expect(v).toBeNull();
    } else {
      expect(marks.Working).toBeNull();
      expect(marks.Unread).toBeNull();
      expect(row.textContent).toContain(want);
    }
  });

  it("a chat without a preview shows the first 8 characters of its id", () => {
    render(
      <ul>
        <SessionRow s={{ ...s, preview: null }} running={false} unread={false} active={false} now={Date.now()} onSelect={() => {}} />
      </ul>,
    );
    expect(screen.getByTestId("session-row").textContent).toContain("abcdef12");
    expect(screen.getByTestId("session-row").textContent).not.toContain("abcdef123");
  });
});

describe("command palette", () => {
  it("with no ready back-end offers one disabled quick action", async () => {
    fakeNative({ answers: { list_sessions: () => [] } });
    const onNewChat = vi.fn();
    render(
      <CommandPalette
        open
        onOpenChange={() => {}}
        readyBackends={[]}
        onNewChat={onNewChat}
        onChangeView={() => {}}
        onSelectSession={() => {}}
      />,
    );
    const item = await screen.findByText("No backends signed in — sign in from the chat surface");
    expect(item.closest("[cmdk-item]")?.getAttribute("aria-disabled")).toBe("true");
    expect(screen.queryByText(/New chat with/)).toBeNull();
  });
});

describe("sidebar reads", () => {
  const props = {
    open: true,
    view: { kind: "chat" as const },
    activeSessionId: null,
    running: new Set<string>(),
    unread: new Set<string>(),
    selectedBackend: "claude" as const,
    onNewChat: () => {},
    onOpenView: () => {},
    onSelectSession: () => {},
    onSignOut: () => {},
    onHelp: () => {},
  };

  it("shows placeholders until the first list only: a later read of no chats keeps the sidebar still", async () => {
    const native = fakeNative({ hold: ["list_sessions"] });
    const { rerender } = render(<Sidebar {...props} refreshKey={0} />);
    expect(screen.getAllByTestId("session-placeholder")).toHaveLength(6);
    await waitFor(() => expect(native.held).toHaveLength(1));
    await act(async () => native.held[0].resolve([]));
    expect(screen.queryAllByTestId("session-placeholder")).toHaveLength(0);
    rerender(<Sidebar {...props} refreshKey={1} />);
    await waitFor(() => expect(native.held).toHaveLength(2));
    expect(screen.queryAllByTestId("session-placeholder")).toHaveLength(0);
  });

  it("reads asked ahead fill the first frame and are not asked again; onboarding drops them", async () => {
    const native = fakeNative({
      answers: { list_sessions: () => [s], corvane_user: () => ({ email: "me@example.com" }), "plugin:app|version": () => "1.2.3" },
    });
    askSidebarAhead();
    await act(async () => {});
    render(<Sidebar {...props} refreshKey={0} />);
    // The first frame, before any effect has read.
    expect(screen.getByTestId("account-row").textContent).toContain("me@example.com");
    expect(screen.getAllByTestId("session-row")).toHaveLength(1);
    await act(async () => {});
    expect(native.argsOf("list_sessions")).toHaveLength(1);
    expect(native.argsOf("corvane_user")).toHaveLength(1);

    askSidebarAhead();
    dropSidebarAhead();
    cleanup();
    render(<Sidebar {...props} refreshKey={0} />);
    expect(screen.getAllByTestId("session-placeholder")).toHaveLength(6);
  });
});
