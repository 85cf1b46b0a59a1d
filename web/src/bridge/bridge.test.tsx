import { describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { emitEvent, errorText, invoke, listen, listenerCount, receive, setTransport } from "./index";
import { fakeNative } from "../test/fakeNative";
import { useListen } from "./useListen";
import { isPermissionGranted, openUrl, setZoom } from "./shell";

function nativeSide() {
  const posted: Array<{ t: string; id: number; cmd: string; args: Record<string, unknown> }> = [];
  window.__ZZ_TOKEN__ = "tok-123";
  window.webkit = { messageHandlers: { zz: { postMessage: (m: string) => posted.push(JSON.parse(m)) } } };
  return posted;
}

const flush = () => act(async () => { await new Promise((r) => setTimeout(r, 0)); });

describe("native wire", () => {
  it("posts token, unique id, name and an argument object, and settles on the answer", async () => {
    const posted = nativeSide();
    const a = invoke("load_settings");
    const b = invoke("plugin:opener|open_url", { url: "https://x.test" });
    expect(posted).toHaveLength(2);
    expect(posted[0]).toMatchObject({ t: "tok-123", cmd: "load_settings", args: {} });
    expect(posted[1]).toMatchObject({ cmd: "plugin:opener|open_url", args: { url: "https://x.test" } });
    expect(posted[1].id).toBeGreaterThan(posted[0].id);
    expect(posted[0].id).toBeGreaterThan(0);

    // Answers may come in any order; an unknown id is ignored.
    receive({ id: 999_999, ok: true, value: "stray" });
    receive({ id: posted[1].id, ok: false, error: "Command plugin:opener|open_url not allowed by ACL" });
    receive({ id: posted[0].id, ok: true, value: { theme: "light" } });
    await expect(a).resolves.toEqual({ theme: "light" });
    await expect(b).rejects.toBe("Command plugin:opener|open_url not allowed by ACL");
  });

  it("delivers __zz_receive events to every listener of that name only", async () => {
    nativeSide();
    const one = vi.fn();
    const two = vi.fn();
    const other = vi.fn();
    const u1 = await listen("menu:view", one);
    const u2 = await listen("menu:view", two);
    const u3 = await listen("menu:nav", other);
    window.__zz_receive!({ event: "menu:view", payload: "skills" });
    expect(one).toHaveBeenCalledWith({ event: "menu:view", payload: "skills" });
    expect(two).toHaveBeenCalledTimes(1);
    expect(other).not.toHaveBeenCalled();
    u1(); u1(); u2(); u3();
    expect(listenerCount("menu:view")).toBe(0);
  });

  it("keeps delivering when one listener throws or unlistens another mid-delivery", async () => {
    const seen: string[] = [];
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    let u3: () => void = () => {};
    const u1 = await listen("menu:nav", () => { seen.push("a"); throw new Error("boom"); });
    const u2 = await listen("menu:nav", () => { seen.push("b"); u3(); });
    u3 = await listen("menu:nav", () => seen.push("c"));
    emitEvent("menu:nav", "back");
    expect(seen).toEqual(["a", "b"]);
    expect(err).toHaveBeenCalled();
    u1(); u2();
    err.mockRestore();
  });
});

describe("replaceable transport", () => {
  it("routes calls to the installed transport and passes rejections through unchanged", async () => {
    const calls: unknown[] = [];
    setTransport({
      invoke: (cmd, args) => {
        calls.push([cmd, args]);
        return Promise.resolve(42);
      },
    });
    await expect(setZoom(1.3)).resolves.toBe(42);
    expect(calls).toEqual([["plugin:webview|set_webview_zoom", { value: 1.3 }]]);
    setTransport({ invoke: () => Promise.reject({ code: 1 }) });
    const e = await openUrl("https://a.test").catch((x) => x);
    expect(e).toEqual({ code: 1 });
    expect(errorText(e, "Could not open the link.")).toBe("Could not open the link.");
  });

  it("rejects with a clear text when there is no native side at all", async () => {
    await expect(invoke("list_sessions")).rejects.toBe("native bridge unavailable");
  });
});

describe("errorText", () => {
  it.each([
    ["a native message", "install failed", "install failed"],
    ["an empty string", "", "Fallback"],
    ["blank text", "   ", "Fallback"],
    ["an Error object", new Error("x"), "Fallback"],
    ["undefined", undefined, "Fallback"],
    ["null", null, "Fallback"],
    ["an object", { message: "m" }, "Fallback"],
    ["a number", 7, "Fallback"],
  ])("%s", (_label, value, want) => {
    expect(errorText(value, "Fallback")).toBe(want);
  });
});

describe("useListen", () => {
  function Probe({ onEvent }: { onEvent: (p: unknown) => void }) {
    useListen("menu:open_url", (e) => onEvent(e.payload));
    return null;
  }

  it("leaves no listener behind when removed before registration completed", async () => {
    const seen = vi.fn();
    const { unmount } = render(<Probe onEvent={seen} />);
    unmount(); // registration is still pending here
    await flush();
    expect(listenerCount("menu:open_url")).toBe(0);
    emitEvent("menu:open_url", "https://late.test");
    expect(seen).not.toHaveBeenCalled();
  });

  it("receives events while mounted and stops after unmount", async () => {
    const seen = vi.fn();
    const { unmount } = render(<Probe onEvent={seen} />);
    await flush();
    emitEvent("menu:open_url", "https://a.test");
    unmount();
    emitEvent("menu:open_url", "https://b.test");
    expect(seen.mock.calls).toEqual([["https://a.test"]]);
    expect(listenerCount("menu:open_url")).toBe(0);
  });
});

describe("notification permission", () => {
  it("asks the shell only while the page's own state is undecided", async () => {
    const { calls } = fakeNative({ answers: { "plugin:notification|is_permission_granted": () => true } });
    const original = Object.getOwnPropertyDescriptor(globalThis, "Notification");
    for (const [own, want, asked] of [["default", true, 1], ["granted", true, 0], ["denied", false, 0]] as const) {
      calls.length = 0;
      Object.defineProperty(globalThis, "Notification", { configurable: true, value: { permission: own } });
      expect(await isPermissionGranted()).toBe(want);
      expect(calls.length).toBe(asked);
    }
    if (original) Object.defineProperty(globalThis, "Notification", original);
    else delete (globalThis as { Notification?: unknown }).Notification;
  });
});
