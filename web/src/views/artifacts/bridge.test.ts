import { describe, expect, it, vi } from "vitest";
import { CV_RUN_REMOVED, errorMessage, handleFrameMessage, heroTarget, openableHref, type ResultMessage } from "./bridge";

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
