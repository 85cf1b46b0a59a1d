import { describe, expect, it } from "vitest";
import type { Wallet } from "../dialogs/cli";
import {
  afterConsent,
  fundableWallets,
  harnessRows,
  preferredFromRows,
  receiveAddress,
  startStep,
  validEmail,
} from "./steps";

const rows = (claude: [boolean, boolean], codex: [boolean, boolean]) => [
  { id: "claude" as const, installed: claude[0], authed: claude[1] },
  { id: "codex" as const, installed: codex[0], authed: codex[1] },
];

describe("agent rows", () => {
  it("are always claude then codex, read from the back-end list whatever its order", () => {
    expect(
      harnessRows([
        { id: "codex", label: "Codex", version: "0.5", authed: true },
        { id: "claude", label: "Claude", version: null, authed: true },
      ]),
    ).toEqual(rows([false, true], [true, true]));
    expect(harnessRows([])).toEqual(rows([false, false], [false, false]));
  });

  it.each<[string, ReturnType<typeof rows>, string]>([
    ["both ready", rows([true, true], [true, true]), "claude"],
    ["only codex ready", rows([true, false], [true, true]), "codex"],
    ["codex authed but claude installed only", rows([true, false], [false, true]), "claude"],
    ["none ready", rows([false, false], [false, false]), "claude"],
  ])("preferred back-end when %s", (_n, r, want) => expect(preferredFromRows(r)).toBe(want));
});

describe("where onboarding starts and goes", () => {
  const ready = rows([true, true], [false, false]);
  const none = rows([true, false], [false, false]);
  it.each<[boolean, boolean, ReturnType<typeof rows>, string]>([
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
