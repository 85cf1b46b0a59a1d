// The four built-in artifacts, each in a sandboxed frame (the same sandbox the
// page uses) under a small host page that answers "cv.api" messages from canned
// tool results. Each must render the data it is given and show a hostile token
// or wallet name as plain text, never as markup.
import { test, expect, type Page, type FrameLocator } from "@playwright/test";
import { mkdirSync, readFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "resources", "artifacts");
const SHOTS = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "build", "e2e");
const READ_TOOLS = [
  "card_retrieve",
  "card_wallet_list",
  "card_onboarding_check",
  "wallet_list",
  "token_balance_list",
  "token_list",
  "token_search",
  "token_retrieve",
];

// Fires if any markup from the data ever runs: the image fails to load and its
// handler reports to the host.
const HOSTILE = `<img src=x onerror="parent.postMessage({type:'pwned'},'*')">Evil`;

type Fixtures = Record<string, unknown>;

// A fresh page in a loaded browser can take several seconds here; these tests
// click through whole screens.
test.describe.configure({ timeout: 60_000 });

interface Host {
  frame: FrameLocator;
  calls(): Promise<Array<{ tool: string; params: unknown }>>;
  chats(): Promise<string[]>;
  pwned(): Promise<boolean>;
}

async function open(page: Page, slug: string, fixtures: Fixtures): Promise<Host> {
  const html = readFileSync(join(ARTIFACTS, `${slug}.html`), "utf8");
  const host = `<!doctype html><html><body style="margin:0">
<iframe id="art" title="${slug}" sandbox="allow-scripts allow-popups allow-popups-to-escape-sandbox"
  style="width:1100px;height:760px;border:0"></iframe>
<script>
  window.__calls = []; window.__chats = []; window.__pwned = false;
  const fixtures = ${JSON.stringify(fixtures).replace(/</g, "\\u003c")};
  const frame = document.getElementById("art");
  window.addEventListener("message", (ev) => {
    if (ev.source !== frame.contentWindow) return;
    const m = ev.data;
    if (!m || typeof m !== "object" || typeof m.type !== "string") return;
    if (m.type === "pwned") window.__pwned = true;
    if (m.type === "cv.openChat" && typeof m.prompt === "string") window.__chats.push(m.prompt);
    if (m.type === "cv.api" && typeof m.tool === "string") {
      window.__calls.push({ tool: m.tool, params: m.params ?? {} });
      const answer = Object.prototype.hasOwnProperty.call(fixtures, m.tool)
        ? { id: m.id, type: "cv.result", result: fixtures[m.tool] }
        : { id: m.id, type: "cv.result", error: "no fixture for " + m.tool };
      setTimeout(() => frame.contentWindow.postMessage(answer, "*"), 5);
    }
  });
  frame.srcdoc = ${JSON.stringify(html).replace(/</g, "\\u003c")};
</script></body></html>`;
  await page.route("http://host.test/**", (route) => route.fulfill({ contentType: "text/html; charset=utf-8", body: host }));
  await page.goto("http://host.test/");
  return {
    frame: page.frameLocator("#art"),
    calls: () => page.evaluate(() => (window as any).__calls),
    chats: () => page.evaluate(() => (window as any).__chats),
    pwned: () => page.evaluate(() => (window as any).__pwned),
  };
}

async function expectOnlyReadTools(host: Host) {
  for (const c of await host.calls()) expect(READ_TOOLS).toContain(c.tool);
}

async function expectInert(host: Host) {
  await host.frame.locator("body").waitFor();
  // The name shows up as the literal text, and no image from it exists.
  await expect(host.frame.getByText(HOSTILE).first()).toBeVisible();
  await expect(host.frame.locator('img[src="x"]')).toHaveCount(0);
  // Give a stray handler the chance to fire before concluding it never did.
  await new Promise((r) => setTimeout(r, 200));
  expect(await host.pwned()).toBe(false);
}

const SOL = {
  symbol: "SOL",
  name: "Solana",
  chain: "solana",
  address: "So11111111111111111111111111111111111111112",
  decimals: 9,
  priceUsd: 150.12,
  change24h: 3.5,
  marketCap: 70_000_000_000,
};
const EVIL = { symbol: "EVL", name: HOSTILE, chain: "solana", address: "Ev1L", priceUsd: 0.5, change24h: -12.25 };

test("tokens lists tokens, opens details and escapes names", async ({ page }) => {
  const host = await open(page, "tokens", {
    token_list: { items: [SOL, EVIL], source: "market.json" },
    token_search: { items: [EVIL] },
    token_retrieve: { ...SOL, volume24h: 2_500_000_000 },
  });
  const f = host.frame;
  await expect(f.getByRole("cell", { name: "$150.12" })).toBeVisible();
  await expect(f.getByText("+3.50%")).toBeVisible();
  await expect(f.getByText("-12.25%")).toBeVisible();
  await expect(f.getByText("$70B")).toBeVisible();
  await expectInert(host);

  await f.getByRole("row", { name: /SOL/ }).click();
  await expect(f.getByText("$2.5B")).toBeVisible();
  expect((await host.calls()).find((c) => c.tool === "token_retrieve")?.params).toEqual({
    token: SOL.address,
    chain: "solana",
  });

  await f.getByRole("searchbox").fill("evil");
  await f.getByRole("button", { name: "Search", exact: true }).click();
  await expect(f.getByRole("cell", { name: /SOL/ })).toHaveCount(0);
  expect((await host.calls()).find((c) => c.tool === "token_search")?.params).toEqual({ query: "evil" });

  await f.getByRole("row", { name: /EVL/ }).click();
  await f.getByRole("button", { name: "Ask the agent" }).click();
  const [prompt] = await host.chats();
  expect(prompt).toContain("zudozudevu-research");
  expect(prompt).not.toContain("<");
  await expectOnlyReadTools(host);
});

test("tokens shows a tool error and the notice of an empty market", async ({ page }) => {
  const host = await open(page, "tokens", { token_list: { items: [], notice: "No market data file yet." } });
  await expect(host.frame.getByText("No market data file yet.")).toBeVisible();
  await host.frame.getByRole("searchbox").fill("x");
  await host.frame.getByRole("button", { name: "Search", exact: true }).click();
  await expect(host.frame.getByText("Could not load tokens: no fixture for token_search")).toBeVisible();
});

test("watchlist shows the watched tokens and adds a found one", async ({ page }) => {
  const host = await open(page, "watchlist", {
    token_retrieve: { ...SOL, name: HOSTILE },
    token_search: { items: [EVIL] },
  });
  const f = host.frame;
  await expect(f.getByText("$150.12").first()).toBeVisible();
  await expectInert(host);
  const retrieved = (await host.calls()).filter((c) => c.tool === "token_retrieve").map((c) => c.params);
  expect(retrieved).toContainEqual({ token: "SOL", chain: "solana" });

  await f.getByRole("searchbox").fill("EVL");
  await f.getByRole("button", { name: "Search", exact: true }).click();
  await f.getByRole("button", { name: "Add" }).click();
  await expect.poll(async () => (await host.calls()).filter((c) => c.tool === "token_retrieve").length).toBe(4);
  await expectOnlyReadTools(host);
});

test("wallet overview totals a wallet's balances and escapes its labels", async ({ page }) => {
  const host = await open(page, "wallet-overview", {
    wallet_list: [
      {
        name: HOSTILE,
        type: "hd",
        addresses: { ethereum: "0xabc", solana: "SoLWaLLet111" },
        createdAt: "2025-01-01T00:00:00Z",
      },
    ],
    token_balance_list: {
      items: [
        { wallet: HOSTILE, chain: "solana", address: "SoLWaLLet111", symbol: "SOL", amount: "2", priceUsd: 150 },
        { wallet: HOSTILE, chain: "solana", address: "SoLWaLLet111", symbol: "USDC", amount: "100", priceUsd: 1 },
        { wallet: HOSTILE, chain: "solana", address: "SoLWaLLet111", symbol: HOSTILE, amount: "50", priceUsd: 2 },
        { wallet: HOSTILE, chain: "solana", address: "SoLWaLLet111", symbol: "DUST", amount: "1", priceUsd: 0.1 },
        { wallet: HOSTILE, chain: "ethereum", address: "0xabc", symbol: "ETH", amount: "1", priceUsd: 3000 },
      ],
    },
  });
  const f = host.frame;
  // Solana only: 300 + 100 + 100 + 0.1
  await expect(f.getByText("$500.10")).toBeVisible();
  await expect(f.getByText("60.0%")).toBeVisible();
  await expect(f.getByText("DUST", { exact: true })).toHaveCount(0);
  await expectInert(host);
  expect((await host.calls()).find((c) => c.tool === "token_balance_list")?.params).toEqual({ wallet: HOSTILE });

  await f.getByLabel("Hide dust under $1").uncheck();
  await expect(f.getByText("DUST", { exact: true })).toBeVisible();
  await expectOnlyReadTools(host);
});

test("wallet overview looks up a pasted address by address and chain", async ({ page }) => {
  const host = await open(page, "wallet-overview", {
    wallet_list: [],
    token_balance_list: { items: [{ chain: "base", symbol: "USDC", amount: "12.5", priceUsd: 1 }] },
  });
  const f = host.frame;
  await f.getByLabel("Wallet address").fill("0xdeadbeef");
  await f.getByLabel("Chain").selectOption("base");
  await f.getByRole("button", { name: "Show balances" }).click();
  await expect(f.getByText("$12.50").first()).toBeVisible();
  expect((await host.calls()).find((c) => c.tool === "token_balance_list")?.params).toEqual({
    address: "0xdeadbeef",
    chain: "base",
  });
});

test("wallet overview offline shows no total, and never counts an unknown value as zero", async ({ page }) => {
  const notice = "No balances offline: the local market data file market.json is missing or empty.";
  const host = await open(page, "wallet-overview", {
    wallet_list: [{ name: "main", addresses: { solana: "SoLWaLLet111" } }],
    token_balance_list: { items: [], source: "market.json", notice },
  });
  const f = host.frame;
  await expect(f.getByText(notice)).toBeVisible();
  await expect(f.getByText("No tokens found on this chain.")).toBeVisible();
  await expect(f.locator("#total")).toHaveText("");
  await expect(f.getByText("$0.00")).toHaveCount(0);
  mkdirSync(SHOTS, { recursive: true });
  for (const [width, height] of [
    [1180, 800],
    [720, 520],
  ]) {
    await page.setViewportSize({ width, height });
    await page.evaluate(([w, h]) => Object.assign(document.getElementById("art")!.style, { width: `${w}px`, height: `${h}px` }), [width, height]);
    await page.screenshot({ path: join(SHOTS, `wallet-overview-offline-${width}x${height}.png`) });
  }
});

test("wallet overview adds only the values it knows", async ({ page }) => {
  const host = await open(page, "wallet-overview", {
    wallet_list: [{ name: "main", addresses: { solana: "SoLWaLLet111" } }],
    token_balance_list: {
      items: [
        { chain: "solana", symbol: "SOL", amount: "2", priceUsd: 150 },
        { chain: "solana", symbol: "ODD", amount: "7" },
      ],
    },
  });
  await expect(host.frame.locator("#total")).toHaveText("$300.00 + 1 token without a price");
});

test("card shows the card, its wallets and onboarding", async ({ page }) => {
  const host = await open(page, "zelo-agents-card", {
    card_retrieve: {
      card: { status: "active", last4: "4242", holderName: HOSTILE, network: "Visa", expMonth: 7, expYear: 2029 },
    },
    card_wallet_list: { items: [{ name: HOSTILE, chain: "solana", address: "SoLWaLLet111", balanceUsd: 25 }] },
    card_onboarding_check: { status: "approved", eligible: true, steps: [{ title: "Verify identity", done: true }] },
  });
  const f = host.frame;
  await expect(f.getByText("•••• •••• •••• 4242")).toBeVisible();
  await expect(f.getByText("07/29")).toBeVisible();
  await expect(f.getByText("Verify identity")).toBeVisible();
  await expect(f.getByText("$25.00")).toBeVisible();
  await expectInert(host);

  await f.getByRole("button", { name: "Set up my card" }).click();
  expect((await host.chats())[0]).toContain("zudozudevu-money");
  expect((await host.calls()).map((c) => c.tool).sort()).toEqual([
    "card_onboarding_check",
    "card_retrieve",
    "card_wallet_list",
  ]);
});

test("card without a card shows the service's notice", async ({ page }) => {
  const notice = "Cards need the Corvane service.";
  const host = await open(page, "zelo-agents-card", {
    card_retrieve: { card: null, available: false, notice },
    card_wallet_list: { items: [], available: false, notice },
    card_onboarding_check: { eligible: false, status: "unavailable", available: false, notice },
  });
  const f = host.frame;
  await expect(f.getByText(notice)).toHaveCount(1);
  await expect(f.getByText("No card yet")).toBeVisible();
  await expect(f.getByText("No wallet is linked to the card yet.")).toBeVisible();
});
