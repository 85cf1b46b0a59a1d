import { describe, expect, it, vi } from "vitest";
import {
  CV_RUN_REMOVED,
  FRAME_BOOTSTRAP,
  GESTURE_WINDOW_MS,
  GestureGate,
  USER_ARTIFACT_CSP,
  errorMessage,
  frameDocument,
  handleFrameMessage,
  heroTarget,
  isBuiltinArtifact,
  openableHref,
  type ResultMessage,
} from "./bridge";

function host(tool: (t: string, p: unknown) => Promise<unknown> = async () => ({ ok: 1 })) {
  const replies: ResultMessage[] = [];
  const h = {
    openChat: vi.fn(),
    openUrl: vi.fn(async () => null),
    callTool: vi.fn(tool),
    reply: (m: ResultMessage) => replies.push(m),
  };
  return { h, replies };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("frame messages", () => {
  it("ignores anything that is not a typed object", async () => {
    const { h, replies } = host();
    for (const d of [null, "cv.run", 3, [], { type: 1 }, { type: "cv.api", tool: 5 }, { type: "cv.openChat", prompt: {} }, { type: "other" }])
      handleFrameMessage(d, h);
    await flush();
    expect(h.callTool).not.toHaveBeenCalled();
    expect(h.openChat).not.toHaveBeenCalled();
    expect(replies).toEqual([]);
  });

  it.each([
    [undefined, {}],
    [null, {}],
    [false, false],
    [{ a: 1 }, { a: 1 }],
  ])("cv.api with params %j sends %j", async (params, sent) => {
    const { h, replies } = host();
    handleFrameMessage({ type: "cv.api", id: "x1", tool: "token_list", params }, h);
    await flush();
    expect(h.callTool).toHaveBeenCalledWith("token_list", sent);
    expect(replies).toEqual([{ id: "x1", type: "cv.result", result: { ok: 1 } }]);
  });

  it("answers a failed call with its text, and cv.run with the fixed refusal", async () => {
    const { h, replies } = host(async () => {
      throw "artifact is not allowed to call tools";
    });
    handleFrameMessage({ type: "cv.api", id: 7, tool: "wallet_list" }, h);
    handleFrameMessage({ type: "cv.run", id: 8, cmd: "rm -rf /" }, h);
    await flush();
    expect(replies).toContainEqual({ id: 7, type: "cv.result", error: "artifact is not allowed to call tools" });
    expect(replies).toContainEqual({ id: 8, type: "cv.result", error: CV_RUN_REMOVED });
  });

  it("hands only web, mail and telephone addresses to the opener", () => {
    const { h } = host();
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    for (const href of ["https://a.example", "HTTP://b.example", "mailto:x@y.z", "tel:+1", "javascript:alert(1)", "javascript:x//https://a", "file:///etc/passwd", "/rel", "zz://x"])
      handleFrameMessage({ type: "cv.openUrl", href }, h);
    expect(h.openUrl.mock.calls.map((c) => (c as unknown[])[0])).toEqual(["https://a.example", "HTTP://b.example", "mailto:x@y.z", "tel:+1"]);
    expect(err).toHaveBeenCalledWith("[artifact openUrl]", expect.anything());
    err.mockRestore();
    expect(openableHref("data:text/html,x")).toBe(false);
  });

  it.each([
    [new Error("boom"), "boom"],
    ["plain", "plain"],
    [{ code: 3 }, '{"code":3}'],
    [42, "42"],
    [undefined, "undefined"],
  ])("error %j reads %j", (e, text) => expect(errorMessage(e)).toBe(text));

  it("calls a circular error object unknown", () => {
    const o: Record<string, unknown> = {};
    o.self = o;
    expect(errorMessage(o)).toBe("Unknown error");
  });
});

describe("a user's own artifact", () => {
  it("is any slug but the four built-in ones", () => {
    expect(["zelo-agents-card", "wallet-overview", "tokens", "watchlist"].every(isBuiltinArtifact)).toBe(true);
    for (const slug of ["probe", "Tokens", "tokens-2", "", "constructor", "__proto__"]) expect(isBuiltinArtifact(slug)).toBe(false);
  });

  it("gets its policy first and a bootstrap that reports gestures; a built-in keeps its document", () => {
    expect(frameDocument("<p>x</p>")).toBe(FRAME_BOOTSTRAP + "<p>x</p>");
    const doc = frameDocument("<p>x</p>", "k3y");
    expect(doc.startsWith(`<meta http-equiv="Content-Security-Policy" content="${USER_ARTIFACT_CSP}"><script>`)).toBe(true);
    expect(doc.endsWith("</script><p>x</p>")).toBe(true);
    expect(doc).toContain('K="k3y"');
    expect(USER_ARTIFACT_CSP.split("; ")).toEqual([
      "default-src 'none'",
      "script-src 'unsafe-inline'",
      "style-src 'unsafe-inline'",
      "img-src data:",
      "connect-src https:",
      "form-action 'none'",
      "base-uri 'none'",
    ]);
  });

  // Times in ms; `focused`: the frame has the page's focus when the address comes.
  it.each<[string, Array<["gesture", number, number, string?] | ["open", number, boolean, boolean]>]>([
    ["nothing without a gesture", [["open", 0, true, false]]],
    ["one address per press", [["gesture", 1, 0], ["open", 10, true, true], ["open", 20, true, false]]],
    ["the click that ends a press renews its time, not its use", [["gesture", 1, 0], ["gesture", 1, 1000], ["open", 2400, true, true], ["gesture", 1, 2500], ["open", 2600, true, false]]],
    ["too late after the press", [["gesture", 1, 0], ["open", GESTURE_WINDOW_MS + 1, true, false]]],
    ["just in time", [["gesture", 1, 0], ["open", GESTURE_WINDOW_MS, true, true]]],
    ["not while the frame lacks the focus, and that does not use the gesture up", [["gesture", 1, 0], ["open", 5, false, false], ["open", 6, true, true]]],
    ["a second press allows a second address", [["gesture", 1, 0], ["open", 1, true, true], ["gesture", 2, 5], ["open", 6, true, true]]],
    ["a report without the frame's key counts for nothing", [["gesture", 9, 0, "guess"], ["open", 1, true, false]]],
    ["an older report changes nothing", [["gesture", 2, 0], ["open", 1, true, true], ["gesture", 1, 2], ["open", 3, true, false]]],
  ])("%s", (_, steps) => {
    const gate = new GestureGate("k3y");
    for (const s of steps) {
      if (s[0] === "gesture") gate.note({ type: "cv.gesture", key: s[3] ?? "k3y", n: s[1] }, s[2]);
      else expect(gate.take(s[1], s[2]), `open at ${s[1]}`).toBe(s[3]);
    }
  });

  it("hands an address on only when its gestures allow it, after the scheme check", () => {
    const { h } = host();
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    const allow = [true, false];
    const gestures = { note: vi.fn(), mayAct: vi.fn(() => allow.shift() ?? false) };
    const withGate = { ...h, gestures };
    handleFrameMessage({ type: "cv.gesture", key: "k", n: 1 }, withGate);
    expect(gestures.note).toHaveBeenCalledWith({ type: "cv.gesture", key: "k", n: 1 });
    handleFrameMessage({ type: "cv.openUrl", href: "file:///etc/passwd" }, withGate);
    expect(gestures.mayAct).not.toHaveBeenCalled();
    handleFrameMessage({ type: "cv.openUrl", href: "https://a.example/1" }, withGate);
    handleFrameMessage({ type: "cv.openUrl", href: "https://a.example/2" }, withGate);
    expect(h.openUrl.mock.calls.map((c) => (c as unknown[])[0])).toEqual(["https://a.example/1"]);
    expect(err).toHaveBeenCalledWith("[artifact openUrl]", "refused: no click or key press in the artifact just before");
    err.mockRestore();
    // A built-in artifact has no gate: its gesture reports are nothing.
    handleFrameMessage({ type: "cv.gesture", key: "k", n: 1 }, h);
  });
});

describe("hero CTA", () => {
  const listed = [{ name: "tokens" }, { name: "wallet-overview" }, { name: "zelo-agents-card" }];
  it.each<[string, string, "open" | "chat"]>([
    ["names a listed artifact", "Open the tokens artifact so I can look up a token.", "open"],
    ["in any letter case, but the slug must match exactly", "OPEN THE Wallet-Overview ARTIFACT", "chat"],
    ["matched without regard to case around the slug", "oPeN tHe wallet-overview ArTiFaCt", "open"],
    ["a slug with other characters", "Please open the my_thing artifact", "chat"],
    ["two blanks are no phrase", "open the  tokens artifact", "chat"],
    ["the first phrase counts", "open the x open the zelo-agents-card artifact and walk", "open"],
    ["the first phrase names an unlisted one", "open the pnl artifact, or open the tokens artifact", "chat"],
    ["no phrase", "Use the zeloagents-build skill to build a custom dashboard", "chat"],
  ])("%s", (_, prompt, kind) => {
    const t = heroTarget(prompt, listed);
    expect("open" in t ? "open" : "chat").toBe(kind);
    if ("chat" in t) expect(t.chat).toBe(prompt);
  });

  it("chats when the listing has not come", () => {
    expect(heroTarget("Open the tokens artifact", null)).toEqual({ chat: "Open the tokens artifact" });
    expect(heroTarget("Open the tokens artifact", [])).toEqual({ chat: "Open the tokens artifact" });
    expect(heroTarget("Open the tokens artifact", listed)).toEqual({ open: { name: "tokens" } });
  });
});
