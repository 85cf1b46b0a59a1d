import { describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { emitEvent, listenerCount } from "../bridge";
import { fakeNative } from "../test/fakeNative";
import { chainLogo, chainName } from "./chains";
import { CHECKOUT_HOST, INVALID_CHECKOUT_URL, NO_CHECKOUT_URL, checkoutUrl, openCheckout } from "./checkout";
import { runCliJson, walletsOf } from "./cli";
import { detectSecret } from "./secrets";
import { SIGNIN_FAILED, useSigninController } from "./signin";

const WORDS12 = "legal winner thank year wave sausage worth useful legal winner thank yellow";
const HEX64 = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

describe("secret detection", () => {
  it.each<[string, string, string | null]>([
    ["", "empty", null],
    ["   \n ", "empty", null],
    [WORDS12, "12-word seed phrase", null],
    [`  ${WORDS12.replace(/ /g, "\n  ")}  `, "12-word seed phrase", null],
    [`${WORDS12} ${WORDS12}`, "24-word seed phrase", null],
    // One capital letter, or a word count other than 12/24: not a phrase.
    [WORDS12.replace("legal", "Legal"), "Solana private key", "solana"],
    [WORDS12.split(" ").slice(0, 11).join(" "), "Solana private key", "solana"],
    [WORDS12.replace("year", "y3ar"), "Solana private key", "solana"],
    [`0x${HEX64}`, "Ethereum / EVM private key", "ethereum"],
    [HEX64.toUpperCase(), "Ethereum / EVM private key", "ethereum"],
    [HEX64 + HEX64, "Ethereum / EVM private key", "ethereum"],
    [`0x${HEX64.slice(1)}`, "Solana private key", "solana"],
    [`0X${HEX64}`, "Solana private key", "solana"],
    ["5J3mBbAH58CpQ3Y5RNJpUKPE62SQ5tfcvU2JpbnkeyhfsYB1Jcn", "Solana private key", "solana"],
  ])("%j → %s", (text, label, chain) => {
    const d = detectSecret(text);
    expect(d.kind === "empty" ? "empty" : d.label).toBe(label);
    expect("chain" in d ? d.chain : null).toBe(chain);
  });
});

describe("chains", () => {
  it.each([
    ["ethereum", "Ethereum"],
    ["robinhood", "Robinhood Chain"],
    ["bnb", "BNB Chain"],
    ["ton", "TON"],
    ["filecoin", "Filecoin"],
    ["base-sepolia", "base-sepolia"],
    ["toString", "toString"],
    ["", ""],
  ])("%j is shown as %j", (key, name) => expect(chainName(key)).toBe(name));

  it("maps test networks and the tempo pair onto their main network's logo, and nothing else", () => {
    expect(chainLogo("base-sepolia")).toBe(chainLogo("base"));
    expect(chainLogo("solana-devnet")).toBe("/logos/solana.jpg");
    expect(chainLogo("tempo-moderato")).toBe("/logos/tempo.svg");
    expect(chainLogo("bnb")).toBe("/logos/bnb.png");
    expect(chainLogo("tron-testnet")).toBeNull();
    expect(chainLogo("constructor")).toBeNull();
  });
});

describe("checkout address", () => {
  const ok = `https://${CHECKOUT_HOST}/s/abc?x=1`;
  it.each<[unknown, string | null]>([
    [ok, null],
    [{ url: ok, id: "s1" }, null],
    [`https://${CHECKOUT_HOST.toUpperCase()}/s/abc`, null],
    [null, NO_CHECKOUT_URL],
    [{}, NO_CHECKOUT_URL],
    [{ url: 42 }, NO_CHECKOUT_URL],
    ["", NO_CHECKOUT_URL],
    ["not a url", NO_CHECKOUT_URL],
    [`http://${CHECKOUT_HOST}/s/abc`, INVALID_CHECKOUT_URL],
    [`https://evil.example/${CHECKOUT_HOST}`, INVALID_CHECKOUT_URL],
    [`https://${CHECKOUT_HOST}.evil.example/s`, INVALID_CHECKOUT_URL],
    [`https://${CHECKOUT_HOST}@evil.example/s`, INVALID_CHECKOUT_URL],
    [`https://x.${CHECKOUT_HOST}/s`, INVALID_CHECKOUT_URL],
    ["javascript:alert(1)", INVALID_CHECKOUT_URL],
    [`file:///${CHECKOUT_HOST}`, INVALID_CHECKOUT_URL],
  ])("%j", (result, err) => {
    if (err === null) expect(checkoutUrl(result)).toMatch(/^https:\/\//);
    else expect(() => checkoutUrl(result)).toThrow(new Error(err));
  });

  it("runs the purchase with the stored e-mail only when there is one, and opens only a checked address", async () => {
    let answer = JSON.stringify({ url: `https://${CHECKOUT_HOST}/s/1` });
    const { calls } = fakeNative({ answers: { run_corvane: () => answer } });
    const req = { wallet: "main", token: "USDC", chain: "solana", amount: 50 };

    await openCheckout(req);
    expect(calls[0]).toEqual({ cmd: "run_corvane", args: { args: ["--json", "buy", "--token", "USDC", "--chain", "solana", "--amount", "50", "--wallet", "main"] } });
    expect(calls[1]).toEqual({ cmd: "plugin:opener|open_url", args: { url: `https://${CHECKOUT_HOST}/s/1` } });

    localStorage.setItem("corvane-agents:last-email", "  me@x.io ");
    calls.length = 0;
    await openCheckout(req);
    expect((calls[0].args.args as string[]).slice(-2)).toEqual(["--email", "me@x.io"]);

    localStorage.setItem("corvane-agents:last-email", "   ");
    answer = JSON.stringify("https://phish.example/pay");
    calls.length = 0;
    await expect(openCheckout(req)).rejects.toThrow(INVALID_CHECKOUT_URL);
    expect(calls.map((c) => c.cmd)).toEqual(["run_corvane"]);
    expect(calls[0].args.args).not.toContain("--email");
  });
});

describe("CLI JSON", () => {
  it("puts --json first, passes a CLI failure through as its string and fails non-JSON with a non-string", async () => {
    const seen: unknown[] = [];
    let out: () => Promise<unknown> = async () => "[1]";
    fakeNative({ answers: { run_corvane: (a) => (seen.push(a), out()) } });
    await expect(runCliJson(["wallet", "list"])).resolves.toEqual([1]);
    expect(seen[0]).toEqual({ args: ["--json", "wallet", "list"] });
    out = () => Promise.reject("not signed in");
    await expect(runCliJson(["x"])).rejects.toBe("not signed in");
    out = async () => "Signed in as a@b.c";
    const err = await runCliJson(["x"]).catch((e) => e);
    expect(typeof err).not.toBe("string");
  });

  it.each<[unknown, string[]]>([
    [[{ name: "a" }, { name: "b", addresses: { solana: "S" } }], ["a", "b"]],
    [{ items: [{ name: "c" }] }, ["c"]],
    [{ wallets: [{ name: "d" }] }, []],
    [[{ nom: "x" }, null, "y", { name: 3 }, { name: "ok" }], ["ok"]],
    ["text", []],
    [null, []],
  ])("wallet list %j", (value, names) => expect(walletsOf(value).map((w) => w.name)).toEqual(names));
});

describe("sign-in controller", () => {
  const settle = () => act(async () => { await new Promise((r) => setTimeout(r, 0)); });

  it("follows its own back-end's events and runs the newest completion callback 600 ms after done", async () => {
    fakeNative({ hold: ["signin_backend"] });
    const first = vi.fn();
    const newest = vi.fn();
    const { result, rerender } = renderHook(({ cb }) => useSigninController("codex", cb), { initialProps: { cb: first } });
    act(() => void result.current.startSignIn());
    await settle();
    expect(result.current).toMatchObject({ busy: true, stage: "starting" });

    act(() => emitEvent("signin-event", { backend: "claude", kind: "url", line: "" }));
    expect(result.current.stage).toBe("starting");
    act(() => emitEvent("signin-event", { backend: "codex", kind: "device-code", line: "ABCD" }));
    act(() => emitEvent("signin-event", { backend: "codex", kind: "url", line: "https://x" }));
    expect(result.current.stage).toBe("browser-open");

    vi.useFakeTimers();
    try {
      act(() => emitEvent("signin-event", { backend: "codex", kind: "done", line: "" }));
      expect(result.current).toMatchObject({ busy: false, stage: "success" });
      expect(listenerCount("signin-event")).toBe(0);
      rerender({ cb: newest });
      act(() => vi.advanceTimersByTime(599));
      expect(newest).not.toHaveBeenCalled();
      act(() => vi.advanceTimersByTime(1));
    } finally {
      vi.useRealTimers();
    }
    expect(newest).toHaveBeenCalledTimes(1);
    expect(first).not.toHaveBeenCalled();
  });

  it("an error event or a rejected login fails the attempt; a cancelled attempt's late rejection is ignored", async () => {
    const { calls, held } = fakeNative({ hold: ["signin_backend"] });
    const { result } = renderHook(() => useSigninController("claude", () => {}));
    act(() => void result.current.startSignIn());
    await settle();
    act(() => emitEvent("signin-event", { backend: "claude", kind: "error", line: "" }));
    expect(result.current).toMatchObject({ busy: false, stage: "idle", error: SIGNIN_FAILED });

    // Try again clears the error; the program's failure fails it.
    act(() => void result.current.startSignIn());
    await settle();
    expect(result.current.error).toBeNull();
    await act(async () => held[1].reject("claude login did not complete (exit 1)"));
    expect(result.current).toMatchObject({ busy: false, error: SIGNIN_FAILED });

    // Cancel, then start again: the cancelled login ending late does not touch the new one.
    act(() => void result.current.startSignIn());
    await settle();
    await act(() => result.current.cancel());
    expect(calls.filter((c) => c.cmd === "cancel_signin")).toHaveLength(1);
    expect(result.current).toMatchObject({ busy: false, stage: "idle", error: null });
    expect(listenerCount("signin-event")).toBe(0);
    act(() => void result.current.startSignIn());
    await settle();
    await act(async () => held[2].reject("claude login did not complete (killed)"));
    expect(result.current).toMatchObject({ busy: true, stage: "starting", error: null });
    expect(listenerCount("signin-event")).toBe(1);
  });
});
