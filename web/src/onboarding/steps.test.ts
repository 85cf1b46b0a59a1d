import { describe, expect, it } from "vitest";
import type { Wallet } from "../dialogs/cli";
import { type Backends, backendsOf, labelOf, preferredBackend } from "../boot/backends";
import { afterConsent, fundableWallets, receiveAddress, startStep, validEmail } from "./steps";

const rows = (claude: [boolean, boolean], codex: [boolean, boolean]): Backends => ({
  claude: { installed: claude[0], authed: claude[1], label: "Claude" },
  codex: { installed: codex[0], authed: codex[1], label: "ChatGPT" },
});

describe("the back-end model", () => {
  it("reads a back-end list whatever its order, with the names it gives", () => {
    expect(
      backendsOf([
        { id: "codex", label: "Codex CLI", version: "0.5", authed: true },
        { id: "claude", label: "Claude", version: null, authed: true },
      ]),
    ).toEqual({ ...rows([false, true], [true, true]), codex: { installed: true, authed: true, label: "Codex CLI" } });
    // Missing back-ends are neither installed nor signed in; a missing or empty name is the page's own.
    expect(backendsOf([{ id: "codex", label: " ", version: "1", authed: false }])).toEqual(rows([false, false], [true, false]));
    expect(labelOf(rows([false, false], [false, false]), "gemini")).toBe("gemini");
    expect(labelOf(rows([false, false], [false, false]), "toString")).toBe("toString");
  });

  it.each<[string, Backends, string]>([
    ["both ready", rows([true, true], [true, true]), "claude"],
    ["only codex ready", rows([true, false], [true, true]), "codex"],
    ["codex authed but claude installed only", rows([true, false], [false, true]), "claude"],
    ["none ready", rows([false, false], [false, false]), "claude"],
  ])("preferred back-end when %s", (_n, r, want) => expect(preferredBackend(r)).toBe(want));
});

describe("where onboarding starts and goes", () => {
  const ready = rows([true, true], [false, false]);
  const none = rows([true, false], [false, false]);
  it.each<[boolean, boolean, Backends, string]>([
    [false, true, ready, "splash"],
    [true, false, ready, "login"],
    [true, true, ready, "wallet"],
    [true, true, none, "harness"],
  ])("acknowledged=%s signedIn=%s → %s", (ack, inn, r, want) => expect(startStep(ack, inn, r)).toBe(want));

  it("after consent: login when signed out, else wallet only with a known ready row", () => {
    expect(afterConsent(false, ready)).toBe("login");
    expect(afterConsent(true, ready)).toBe("wallet");
    expect(afterConsent(true, none)).toBe("harness");
    expect(afterConsent(true, null)).toBe("harness");
  });
});

describe("e-mail addresses", () => {
  it.each([
    ["a@b.co", true],
    ["first.last+tag@sub.example.org", true],
    ["a@b", false],
    ["a.b@c", false],
    ["a b@c.de", false],
    ["ab@c d.de", false],
    ["@b.co", false],
    ["a@@b.co", false],
    ["a@b.", false],
  ])("%j valid: %s", (addr, ok) => expect(validEmail(addr)).toBe(ok));
});

describe("funding", () => {
  const evm = "0x" + "a".repeat(40);
  const wallets: Wallet[] = [
    { name: "btc-only", addresses: { bitcoin: "bc1q" } },
    { name: "sol", addresses: { solana: "SoL1" } },
    { name: "full", addresses: { ethereum: evm, base: evm, solana: "SoL2" } },
  ];
  it("offers wallets with an address on the chain, Ethereum or Solana; all of them when none has", () => {
    expect(fundableWallets(wallets, "base").map((w) => w.name)).toEqual(["sol", "full"]);
    expect(fundableWallets([wallets[0]], "solana").map((w) => w.name)).toEqual(["btc-only"]);
    expect(fundableWallets([], "solana")).toEqual([]);
  });

  it.each<[number, string, string | null]>([
    [2, "base", evm],
    [2, "solana", "SoL2"],
    [1, "base", "SoL1"],
    [1, "ethereum", "SoL1"],
    [0, "solana", null],
    [0, "base", null],
  ])("receive address of wallet %i on %s", (i, chain, want) => expect(receiveAddress(wallets[i], chain)).toBe(want));

  it("a Solana deposit never falls back to the EVM address", () => {
    expect(receiveAddress({ name: "e", addresses: { ethereum: evm } }, "solana")).toBeNull();
    expect(receiveAddress(null, "solana")).toBeNull();
  });
});
