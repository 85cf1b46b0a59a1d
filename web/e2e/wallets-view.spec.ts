// The wallets view against the fake native side, with `run_corvane` answering
// as the CLI does from a small in-memory state.
import { test, expect, acknowledge, Reject, type FakeNative } from "./harness";
import type { Page } from "@playwright/test";

test.describe.configure({ timeout: 90_000 });

const EVM = "0x" + "ab".repeat(20);
const SOL = "So1anaWa11etAddre55xxxxxxxxxxxxxxxxxxxxxxx";

interface Cli {
  wallets: Array<{ name: string; type: string; addresses?: Record<string, string> }>;
  keychain: string[];
  restore?: (name: string) => unknown;
  backup?: (name: string) => unknown;
  buy?: () => unknown;
}

function fakeCli(native: FakeNative, cli: Cli) {
  native.on("run_corvane", (a: Record<string, any>) => {
    const args = a.args as string[];
    if (args[0] !== "--json") throw new Reject("expected --json first");
    const cmd = args.slice(1, 4).join(" ");
    const name = args[args.indexOf("--wallet") + 1];
    let out: unknown;
    if (args.slice(1).join(" ") === "wallet list") out = cli.wallets;
    else if (cmd === "wallet keychain list") out = { wallets: cli.keychain };
    else if (cmd === "wallet keychain backup") {
      out = cli.backup ? cli.backup(name) : { backedUp: [name], skipped: [] };
      if ((out as { backedUp: string[] }).backedUp.includes(name)) cli.keychain.push(name);
    } else if (cmd === "wallet keychain delete") {
      cli.keychain = cli.keychain.filter((n) => n !== name);
      out = { deleted: true, wallet: name };
    } else if (cmd === "wallet keychain restore") {
      out = cli.restore!(name);
      for (const r of (out as { restored: Array<{ name: string }> }).restored) cli.wallets.push({ name: r.name, type: "hd", addresses: {} });
    } else if (args[1] === "buy") out = cli.buy ? cli.buy() : { url: "https://checkout.corvane.com/s/abc" };
    else throw new Reject(`unknown command: ${args.join(" ")}`);
    return JSON.stringify(out);
  });
}

const MAIN = { name: "main", type: "hd", addresses: { ethereum: EVM, base: EVM, "base-sepolia": EVM, solana: SOL } };
const LEDGER = { name: "ledger", type: "hardware", addresses: { ethereum: "0x" + "cd".repeat(20) } };

async function openWallets(page: Page) {
  await acknowledge(page);
  await page.goto("/");
  await expect(page.getByTestId("shell")).toBeVisible();
  await page.getByRole("button", { name: "Wallets", exact: true }).click();
  await expect(page.getByTestId("wallets-view")).toBeVisible();
}

const listCalls = (native: FakeNative) => native.callsOf("run_corvane").filter((c) => c.args.args.join(" ") === "--json wallet list").length;

test.describe("wallets view", () => {
  test("lists wallets with their badges and restores a backed-up one", async ({ page, native }) => {
    const cli: Cli = {
      wallets: [structuredClone(MAIN), structuredClone(LEDGER)],
      keychain: ["main", "ledger", "old"],
      restore: (name) => ({ restored: [{ name }], skipped: [] }),
    };
    fakeCli(native, cli);
    await openWallets(page);
    const main = page.locator('[data-wallet="main"]');
    await expect(main).toContainText("Seed phrase · 2 addresses");
    await expect(main.getByTestId("keychain-badge")).toBeVisible();
    await expect(main.locator("[data-chain]")).toHaveCount(2);
    const ledger = page.locator('[data-wallet="ledger"]');
    await expect(ledger).toContainText("Hardware · 1 address");
    await expect(ledger.getByTestId("keychain-badge")).toBeVisible();

    await expect(page.getByTestId("restore-banner")).toContainText("1 backed-up wallet on this computer.");
    const before = listCalls(native);
    await page.getByRole("button", { name: "Restore (1)" }).click();
    await expect(page.getByText("Restored 1 wallet from Keychain")).toBeVisible();
    await expect(page.locator('[data-wallet="old"]')).toBeVisible();
    expect(listCalls(native)).toBe(before + 1);
    await expect(page.getByTestId("restore-banner")).toHaveCount(0);
  });

  test("restoring when every call fails shows the first reason and reloads", async ({ page, native }) => {
    const cli: Cli = {
      wallets: [],
      keychain: ["a", "b"],
      restore: (name) => {
        throw new Reject(`keychain item ${name} is locked`);
      },
    };
    fakeCli(native, cli);
    await openWallets(page);
    await expect(page.getByText("No wallets yet")).toBeVisible();
    await expect(page.getByTestId("restore-banner")).toContainText("2 backed-up wallets on this computer.");
    const before = listCalls(native);
    await page.getByRole("button", { name: "Restore 2 wallets from Keychain" }).click();
    await expect(page.getByText("keychain item a is locked")).toBeVisible();
    await expect.poll(() => listCalls(native)).toBe(before + 1);
  });

  test("a listing that is not JSON shows the fallback and the empty state", async ({ page, native }) => {
    native.on("run_corvane", () => "not json");
    await openWallets(page);
    await expect(page.getByRole("alert")).toHaveText("Failed to load wallets");
    await expect(page.getByText("No wallets yet")).toBeVisible();
    await expect(page.getByTestId("restore-banner")).toHaveCount(0);
  });

  test("detail: addresses, copy, Keychain backup and removal, canned prompts", async ({ page, native, context }) => {
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    const cli: Cli = { wallets: [structuredClone(MAIN), structuredClone(LEDGER)], keychain: ["main"] };
    fakeCli(native, cli);
    await openWallets(page);
    await page.locator('[data-wallet="main"]').click();
    const detail = page.getByTestId("wallet-detail");
    await expect(detail.getByRole("heading", { name: "main" })).toBeVisible();
    await expect(detail.getByText("Seed phrase · Ethereum, Solana")).toBeVisible();
    await expect(detail.getByTestId("keychain-badge")).toBeVisible();
    await detail.getByTitle("Copy Ethereum address").click();
    await expect(page.getByText("Ethereum address copied")).toBeVisible();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(EVM);
    await expect(detail.getByTitle("Copy Solana address")).toContainText("So1anaWa…xxxxxx");

    await detail.getByRole("button", { name: "Keychain" }).click();
    await expect(page.getByRole("menuitem", { name: "Update Keychain backup" })).toBeVisible();
    await page.getByRole("menuitem", { name: "Remove Keychain backup" }).click();
    await expect(page.getByText("Keychain backup removed")).toBeVisible();
    await expect(detail.getByTestId("keychain-badge")).toHaveCount(0);

    cli.backup = (name) => ({ backedUp: [], skipped: [{ name, reason: "keychain is locked" }] });
    await detail.getByRole("button", { name: "Keychain" }).click();
    await page.getByRole("menuitem", { name: "Back up to Keychain" }).click();
    await expect(page.getByText("keychain is locked")).toBeVisible();
    cli.backup = undefined;
    await detail.getByRole("button", { name: "Keychain" }).click();
    await expect(page.getByRole("menuitem", { name: "Remove Keychain backup" })).toHaveCount(0);
    await page.getByRole("menuitem", { name: "Back up to Keychain" }).click();
    await expect(page.getByText("Backed up to Keychain")).toBeVisible();
    await expect(detail.getByTestId("keychain-badge")).toBeVisible();

    await detail.getByRole("button", { name: "Swap" }).click();
    expect((await native.waitFor("start_chat_turn")).args.prompt).toBe(
      'Use the zudozudevu-swap skill. Quote a swap on wallet "main" — ask me for the pair and amount, then show the quote before executing.',
    );
  });

  test("a hardware wallet has no Keychain menu; prompts carry a cleaned name", async ({ page, native }) => {
    const odd = { name: 'Ünö "x" 🚀', type: "imported", addresses: { solana: SOL } };
    fakeCli(native, { wallets: [structuredClone(LEDGER), odd], keychain: ["ledger"] });
    await openWallets(page);
    await page.locator('[data-wallet="ledger"]').click();
    const detail = page.getByTestId("wallet-detail");
    await expect(detail.getByText("Hardware", { exact: true })).toBeVisible();
    await expect(detail.getByRole("button", { name: "Keychain" })).toHaveCount(0);
    await expect(detail.getByTestId("keychain-badge")).toHaveCount(0);
    await page.getByRole("button", { name: "Back to wallets" }).click();
    await page.locator(`[data-wallet='${odd.name}']`).click();
    await page.getByTestId("wallet-detail").getByRole("button", { name: "Help" }).click();
    expect((await native.waitFor("start_chat_turn")).args.prompt).toBe(
      'I need help with my Corvane Agents wallet "n x". Walk me through receive, send, and swap.',
    );
  });

  test("the fund dialog buys through checkout and shows receive addresses", async ({ page, native, context }) => {
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    const cli: Cli = { wallets: [structuredClone(MAIN)], keychain: [] };
    fakeCli(native, cli);
    await openWallets(page);
    await page.locator('[data-wallet="main"]').click();
    await page.getByRole("button", { name: "Deposit" }).click();
    const dialog = page.getByTestId("fund-wallet-dialog");
    await expect(dialog.getByRole("heading", { name: "Fund main" })).toBeVisible();
    await expect(dialog.getByRole("tab", { name: "Buy" })).toHaveAttribute("aria-selected", "true");
    await expect(dialog.getByText("Crypto lands at this wallet's Solana address.", { exact: false })).toBeVisible();
    await dialog.getByRole("button", { name: "$100" }).click();
    await dialog.getByRole("button", { name: "Open checkout · $100" }).click();
    await expect(page.getByText("Checkout opened")).toBeVisible();
    const buy = native.callsOf("run_corvane").find((c) => c.args.args[1] === "buy")!;
    expect(buy.args.args).toEqual(["--json", "buy", "--token", "USDC", "--chain", "solana", "--amount", "100", "--wallet", "main"]);
    expect(native.callsOf("plugin:opener|open_url").map((c) => c.args.url)).toEqual(["https://checkout.corvane.com/s/abc"]);

    cli.buy = () => ({ url: "https://evil.example/checkout" });
    await dialog.getByRole("button", { name: "Open checkout · $100" }).click();
    await expect(page.getByText("Couldn't open checkout")).toBeVisible();
    expect(native.callsOf("plugin:opener|open_url")).toHaveLength(1);

    await dialog.getByRole("tab", { name: "Receive" }).click();
    const box = dialog.getByTestId("receive-box");
    await expect(box).toContainText(EVM);
    await expect(box).toContainText("Only send assets on Ethereum. Wrong-network deposits can be lost.");
    await dialog.getByRole("button", { name: "Copy address" }).click();
    await expect(dialog.getByRole("button", { name: /Copied 0xababab…ababab/ })).toBeVisible();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(EVM);
    await dialog.getByRole("combobox", { name: "Network" }).click();
    await expect(page.getByRole("option")).toHaveText(["Ethereum", "Base", "Solana"]);
    await page.getByRole("option", { name: "Solana" }).click();
    await expect(box).toContainText(SOL);

    // Opened again, it starts on the tab it is opened with.
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Deposit" }).click();
    await expect(dialog.getByRole("tab", { name: "Buy" })).toHaveAttribute("aria-selected", "true");
  });
});
