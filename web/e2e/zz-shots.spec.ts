// Scratch (never committed): screenshots of every view, dialog and onboarding step at two sizes.
import { test, expect, acknowledge, type FakeNative } from "./harness";
import type { Page } from "@playwright/test";

const OUT = process.env.SHOTS_DIR ?? "/tmp/shots/cur";
const SIZES = [
  [1180, 800],
  [720, 520],
] as const;
const EVM = "0x" + "ab".repeat(20);
const WALLETS = [{ name: "main", type: "hd", addresses: { ethereum: EVM, base: EVM, solana: "So1anaWa11etAddre55xxxxxxxxxxxxxxxxxxxxxxx" } }];
const skill = (name: string, source: string, extra: Record<string, unknown> = {}) => ({
  name, label: name, summary: "", description: `About ${name}`, body: `# ${name}\n\nBody of ${name}.`,
  skillDir: `/home/u/.zudozudevu/.agents/skills/${name}`, source, siblings: [], ...extra,
});
const SKILLS = [
  skill("zudozudevu-money", "core", { label: "Money", summary: "Send, receive and swap" }),
  skill("zudozudevu-orient", "core", { label: "" }),
  skill("zudozudevu-template-watch-wallet", "template", { label: "" }),
  skill("zudozudevu-template-price-alerts", "template", { description: "Ping me on moves" }),
  skill("my-own", "user"),
];
const ART = [{ name: "tokens", title: "Tokens", description: "Prices", source: "corvane" }, { name: "mine", title: "Mine", description: "Mine", source: "user" }];
const AUTO = [{ id: "a1", name: "SOL stop", body: "Check.", cron: "*/5 * * * *", backend: "claude", enabled: true, createdAt: "2026-01-01T00:00:00+00:00", sessionId: "s1", lastRun: null, lastStatus: null, lastOutput: null, recentRuns: [] }];

function data(native: FakeNative) {
  void native.page.addInitScript(() => {
    let x = 42;
    Math.random = () => ((x = (x * 16807) % 2147483647) - 1) / 2147483646;
  });
  native
    .on("list_skills", SKILLS)
    .on("list_artifacts", ART)
    .on("read_artifact_cover", null)
    .on("list_automations", AUTO)
    .on("get_keep_awake", false)
    .on("get_launch_at_login", false)
    .on("get_telegram_config", { botToken: "", allowedUsername: "", allowedClients: [], defaultBackend: "claude" })
    .on("list_sessions", [{ id: "s1", source: "codex", preview: "An old chat", mtime_ms: Date.now() - 3 * 86400_000 }])
    .on("run_corvane", (a: any) => {
      const s = (a.args as string[]).join(" ");
      if (s.includes("wallet list")) return JSON.stringify(WALLETS);
      if (s.includes("keychain list")) return JSON.stringify({ wallets: [] });
      return "{}";
    });
}

async function snap(page: Page, name: string) {
  await page.waitForTimeout(400);
  await page.mouse.move(0, 0);
  await page.screenshot({ path: `${OUT}/${name}.png` });
}

for (const [w, h] of SIZES) {
  test.describe(`${w}x${h}`, () => {
    test.use({ viewport: { width: w, height: h } });
    test.describe.configure({ timeout: 120_000 });
    const s = (n: string) => `${n}-${w}x${h}`;

    test("shell views", async ({ page, native }) => {
      data(native);
      await acknowledge(page);
      await page.goto("/");
      await expect(page.getByTestId("shell")).toBeVisible();
      await expect(page.getByTestId("session-row")).toHaveCount(1);
      await snap(page, s("chat-empty"));
      for (const v of ["skills", "automations", "artifacts", "wallets", "settings"]) {
        await native.emit("menu:view", v);
        await expect(page.getByTestId(`${v}-view`)).toBeVisible();
        await snap(page, s(v));
      }
      await native.emit("menu:view", "skills");
      await page.locator("[data-skill='zudozudevu-money']").first().click();
      await snap(page, s("skill-detail"));
      await native.emit("menu:command_palette");
      await snap(page, s("palette"));
      await page.keyboard.press("Escape");
      await native.emit("menu:view", "chat");
      await page.getByRole("button", { name: "Choose backend" }).click();
      await snap(page, s("new-chat-menu"));
      await page.keyboard.press("Escape");
      await page.getByTestId("account-row").click();
      await snap(page, s("account-menu"));
      await page.keyboard.press("Escape");
      await page.getByRole("textbox", { name: "message" }).fill("hello there");
      await page.keyboard.press("Enter");
      await snap(page, s("chat-turn"));
    });

    test("dialogs", async ({ page, native }) => {
      data(native);
      await acknowledge(page);
      await page.goto("/");
      await expect(page.getByTestId("shell")).toBeVisible();
      await native.emit("menu:view", "wallets");
      await expect(page.getByTestId("wallets-view")).toBeVisible();
      await expect(page.getByText("main").first()).toBeVisible();
      await page.getByRole("button", { name: "New wallet" }).click();
      await snap(page, s("dialog-new-wallet"));
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: "Import" }).click();
      await snap(page, s("dialog-import-wallet"));
      await page.keyboard.press("Escape");
      await page.getByText("main").first().click();
      await snap(page, s("wallet-detail"));
      await page.getByRole("button", { name: "Deposit" }).click();
      await snap(page, s("dialog-fund"));
      await page.keyboard.press("Escape");
      await native.emit("menu:view", "automations");
      await page.getByRole("button", { name: "Automation Templates Disclaimers" }).click();
      await snap(page, s("dialog-disclaimers"));
    });

    test("onboarding", async ({ page, native }) => {
      data(native);
      native.on("check_corvane_auth", false).on("record_consent_activation", null);
      await page.goto("/");
      await expect(page.getByText("How agents move value")).toBeVisible();
      await snap(page, s("ob-splash"));
      await page.getByRole("button", { name: "Get started" }).click();
      await expect(page.getByTestId("consent-terms")).toBeAttached();
      await snap(page, s("ob-consent"));
      for (const id of ["consent-1", "consent-2", "consent-3", "consent-4", "consent-terms"]) await page.getByTestId(id).evaluate((e) => (e as HTMLElement).click());
      await page.getByRole("button", { name: "Next", exact: true }).click();
      await expect(page.getByTestId("onboarding-flow")).toHaveAttribute("data-step", "login");
      await snap(page, s("ob-login"));
    });

    test("onboarding later steps", async ({ page, native }) => {
      data(native);
      native.on("list_backends", [
        { id: "claude", label: "Claude", version: "2.0.1", authed: false },
        { id: "codex", label: "ChatGPT", version: null, authed: false },
      ]);
      await acknowledge(page);
      await page.goto("/");
      await expect(page.getByTestId("onboarding-flow")).toHaveAttribute("data-step", "harness");
      await snap(page, s("ob-harness"));
      native.on("list_backends", [
        { id: "claude", label: "Claude", version: "2.0.1", authed: true },
        { id: "codex", label: "ChatGPT", version: null, authed: false },
      ]);
      await page.reload();
      await expect(page.getByTestId("shell")).toBeVisible();
    });

    test("onboarding wallet and fund", async ({ page, native }) => {
      data(native);
      await acknowledge(page);
      native.fail("check_corvane_cli", "not found");
      await page.goto("/");
      await expect(page.getByTestId("onboarding-flow")).toHaveAttribute("data-step", "wallet");
      await expect(page.getByText("main").first()).toBeVisible();
      await snap(page, s("ob-wallet"));
      await page.getByRole("button", { name: "Continue" }).click();
      await expect(page.getByTestId("onboarding-flow")).toHaveAttribute("data-step", "fund");
      await snap(page, s("ob-fund"));
    });
  });
}
