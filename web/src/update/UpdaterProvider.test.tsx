import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { emitEvent } from "../bridge";
import { fakeNative } from "../test/fakeNative";
import { resetUpdateFlags } from "./flags";
import { UpdateBanner } from "./UpdateBanner";
import { SHELL_UPDATE_SCHEDULE, UpdaterProvider, useUpdaterContext } from "./UpdaterProvider";

function Status() {
  const { state } = useUpdaterContext();
  return <p data-testid="status">{state.status}</p>;
}

const checks = (native: ReturnType<typeof fakeNative>) => native.argsOf("plugin:updater|check").length;
const status = () => screen.getByTestId("status").textContent;
const mount = () =>
  render(
    <UpdaterProvider schedule={SHELL_UPDATE_SCHEDULE}>
      <Status />
    </UpdaterProvider>,
  );

beforeEach(() => {
  vi.useFakeTimers();
  resetUpdateFlags();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("update schedule", () => {
  it("checks 3 s after mount, then every 6 hours and on focus only when idle or failed", async () => {
    let answer: () => unknown = () => null;
    const native = fakeNative({ answers: { "plugin:updater|check": () => answer() } });
    mount();
    await act(() => vi.advanceTimersByTimeAsync(2_999));
    expect(checks(native)).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(checks(native)).toBe(1);
    expect(status()).toBe("idle");

    await act(async () => void window.dispatchEvent(new Event("focus")));
    expect(checks(native)).toBe(2);

    answer = () => {
      throw "boom";
    };
    await act(() => vi.advanceTimersByTimeAsync(21_600_000 - 3_000));
    expect(checks(native)).toBe(3);
    expect(status()).toBe("error");
    // A failed check is tried again by the next focus.
    answer = () => ({ version: "1.1.31", body: "notes" });
    await act(async () => void window.dispatchEvent(new Event("focus")));
    expect(checks(native)).toBe(4);
    expect(status()).toBe("available");

    // Nothing in the background while an update waits.
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await act(() => vi.advanceTimersByTimeAsync(21_600_000));
    expect(checks(native)).toBe(4);
    expect(status()).toBe("available");
  });

  it("a window torn down before 3 s never checks; one torn down mid-download does not restart", async () => {
    const native = fakeNative({
      hold: ["plugin:updater|download_and_install"],
      answers: { "plugin:updater|check": () => ({ version: "9.9.9", body: "" }) },
    });
    const first = mount();
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    first.unmount();
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(checks(native)).toBe(0);

    let ctx!: ReturnType<typeof useUpdaterContext>;
    function Grab() {
      ctx = useUpdaterContext();
      return <Status />;
    }
    const second = render(
      <UpdaterProvider schedule={SHELL_UPDATE_SCHEDULE}>
        <Grab />
      </UpdaterProvider>,
    );
    await act(() => vi.advanceTimersByTimeAsync(3_000));
    await act(async () => void ctx.install());
    expect(status()).toBe("downloading");
    second.unmount();
    await act(async () => native.held[0].resolve(null));
    expect(native.argsOf("plugin:process|restart")).toEqual([]);
    // Back again: a fresh flow.
    mount();
    expect(status()).toBe("idle");
  });

  it("a menu check runs whatever the state, and only while mounted", async () => {
    const native = fakeNative({ answers: { "plugin:updater|check": () => ({ version: "1.1.31", body: "" }) } });
    emitEvent("menu:check_updates");
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(checks(native)).toBe(0);
    mount();
    await act(() => vi.advanceTimersByTimeAsync(0));
    await act(async () => emitEvent("menu:check_updates"));
    expect(status()).toBe("available");
    // The first background check leaves the update it would find alone…
    await act(() => vi.advanceTimersByTimeAsync(3_000));
    expect(checks(native)).toBe(1);
    // …while the menu asks again whatever the state.
    await act(async () => emitEvent("menu:check_updates"));
    expect(checks(native)).toBe(2);
  });

  it("of two overlapping checks, the later one's answer stands", async () => {
    const native = fakeNative({ hold: ["plugin:updater|check"] });
    mount();
    await act(() => vi.advanceTimersByTimeAsync(0));
    await act(async () => emitEvent("menu:check_updates"));
    await act(async () => emitEvent("menu:check_updates"));
    expect(native.held.length).toBe(2);
    const [first, second] = native.held;
    await act(async () => second.resolve(null));
    expect(status()).toBe("idle");
    // The first check answers last, with an update the later one no longer saw.
    await act(async () => first.resolve({ version: "1.1.31", body: "" }));
    expect(status()).toBe("idle");
  });

  it("using the flow outside its provider is a programming error", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Status />)).toThrow("useUpdaterContext must be used within UpdaterProvider");
  });
});

describe("install", () => {
  it("only from available; progress steps move the state, then it restarts", async () => {
    const native = fakeNative({
      hold: ["plugin:updater|download_and_install"],
      answers: { "plugin:updater|check": () => ({ version: "1.1.31", body: "" }) },
    });
    let ctx!: ReturnType<typeof useUpdaterContext>;
    function Grab() {
      ctx = useUpdaterContext();
      return <p data-testid="progress">{ctx.state.status === "downloading" ? `${ctx.state.downloaded}/${ctx.state.total}` : ctx.state.status}</p>;
    }
    render(
      <UpdaterProvider schedule={SHELL_UPDATE_SCHEDULE}>
        <Grab />
      </UpdaterProvider>,
    );
    await act(() => ctx.install());
    expect(native.argsOf("plugin:updater|download_and_install")).toHaveLength(0);

    await act(() => vi.advanceTimersByTimeAsync(3_000));
    await act(async () => {
      void ctx.install();
      void ctx.install(); // a second click before the first has drawn does nothing
    });
    expect(native.argsOf("plugin:updater|download_and_install")).toEqual([{}]);
    const progress = () => screen.getByTestId("progress").textContent;
    expect(progress()).toBe("0/null");
    await act(async () => emitEvent("updater-progress", { event: "Started", data: { contentLength: 100 } }));
    await act(async () => emitEvent("updater-progress", { event: "Progress", data: { chunkLength: 40 } }));
    expect(progress()).toBe("40/100");
    await act(async () => emitEvent("updater-progress", { event: "Finished" }));
    expect(progress()).toBe("ready");
    expect(native.argsOf("plugin:process|restart")).toHaveLength(0);
    await act(async () => native.held[0].resolve(null));
    expect(native.argsOf("plugin:process|restart")).toHaveLength(1);
    // Steps after the install has ended change nothing.
    await act(async () => emitEvent("updater-progress", { event: "Progress", data: { chunkLength: 1 } }));
    expect(progress()).toBe("ready");
  });
});

describe("banner", () => {
  it("a closed banner stays closed when the window comes back, until a menu check", async () => {
    fakeNative({ answers: { "plugin:updater|check": () => ({ version: "1.1.31", body: "" }) } });
    const withBanner = () =>
      render(
        <UpdaterProvider schedule={SHELL_UPDATE_SCHEDULE}>
          <Status />
          <UpdateBanner />
        </UpdaterProvider>,
      );
    const first = withBanner();
    await act(() => vi.advanceTimersByTimeAsync(3_000));
    fireEvent.click(screen.getByRole("button", { name: "Dismiss update notification" }));
    expect(screen.queryByTestId("update-banner")).toBeNull();
    first.unmount();

    withBanner();
    await act(() => vi.advanceTimersByTimeAsync(3_000));
    expect(status()).toBe("available");
    expect(screen.queryByTestId("update-banner")).toBeNull();
    await act(async () => emitEvent("menu:check_updates"));
    expect(screen.getByTestId("update-banner").textContent).toContain("Update available");
  });
});
