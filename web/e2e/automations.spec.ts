import { test, expect, acknowledge, shots, type FakeNative } from "./harness";
import type { Page } from "@playwright/test";
import { CREATE_AUTOMATION_PROMPT, templatePrompt } from "../src/views/automations/templates";

const ago = (ms: number) => new Date(Date.now() - ms).toISOString();
const H = 3_600_000;

function automation(p: Record<string, unknown>) {
  return {
    id: "x",
    name: "x",
    body: "Check the price.",
    cron: "0 9 * * *",
    backend: "claude",
    enabled: true,
    createdAt: "2026-01-01T00:00:00+00:00",
    sessionId: null,
    lastRun: null,
    lastStatus: null,
    lastOutput: null,
    recentRuns: [],
    ...p,
  };
}

const SOL = automation({
  id: "a1",
  name: "SOL stop",
  cron: "*/5 * * * *",
  sessionId: "sess-1",
  lastRun: ago(2 * H),
  lastStatus: "success",
  lastOutput: "SOL at 142, above the stop.",
  recentRuns: [
    { at: ago(26 * H), status: "error", output: "" },
    { at: ago(2 * H), status: "success", output: "SOL   at 142,\n above the stop." },
  ],
  extra: "kept",
});
const DIGEST = automation({ id: "a2", name: "Daily digest", enabled: false, cron: "0 9 * * 1-5" });
const WATCH = automation({ id: "a3", name: "Watch wallet", lastRun: ago(300 * H), lastStatus: "error", lastOutput: "  " });
const IDLE = automation({ id: "a4", name: "Accumulate ETH", cron: "0 12 * * 1,3,5", backend: "codex" });

const TEMPLATES = [
  { name: "zudozudevu-template-watch-wallet", label: "Watch Wallet", source: "template", skillDir: "/s/watch-wallet", summary: "Alerts on big moves." },
  { name: "zudozudevu-help", source: "bundled", description: "Help." },
  {
    name: "zudozudevu-template-strategy-builder",
    source: "template",
    skillDir: "/s/strategy-builder",
    description: "Compose a strategy. Then run it.",
  },
];

async function openAutomations(page: Page, native: FakeNative, list: unknown[] = [SOL, DIGEST, WATCH, IDLE]) {
  native.on("list_automations", () => list);
  await showAutomations(page, native);
}

// Opens the view with whatever list_automations answers.
async function showAutomations(page: Page, native: FakeNative) {
  native.on("list_skills", TEMPLATES);
  native.on("get_keep_awake", false);
  await acknowledge(page);
  await page.goto("/");
  await expect(page.getByTestId("shell")).toBeVisible();
  await native.emit("menu:view", "automations");
  await expect(page.getByTestId("automations-view")).toBeVisible();
}

const rows = (page: Page) => page.getByTestId("automation-row");
const row = (page: Page, name: string) => rows(page).filter({ hasText: name });
const names = (page: Page) => rows(page).getByTestId("row-name").allInnerTexts();
const menu = async (page: Page, name: string) => {
  await row(page, name).getByRole("button", { name: "More options" }).click();
  return page.getByRole("menu");
};

test("the list in attention order, its tabs and its search", async ({ page, native }) => {
  await openAutomations(page, native);
  await expect.poll(() => names(page)).toEqual(["SOL stop", "Watch wallet", "Accumulate ETH", "Daily digest"]);
  await expect(row(page, "SOL stop")).toContainText("New result · Every 5 minutes");
  await expect(row(page, "Watch wallet")).toContainText("Last run failed");
  await expect(row(page, "Accumulate ETH")).toContainText("Mondays, Wednesdays, and Fridays at 12:00 PM");
  await expect(row(page, "Daily digest")).toContainText("Weekdays at 9:00 AM");
  await expect(row(page, "Daily digest").getByRole("button", { name: "Resume automation" })).toBeVisible();
  await expect(row(page, "SOL stop").getByRole("button", { name: "Pause automation" })).toBeVisible();

  await page.getByRole("tab", { name: "Active" }).click();
  await expect.poll(() => names(page)).toEqual(["SOL stop", "Watch wallet", "Accumulate ETH"]);
  await page.getByRole("tab", { name: "Paused" }).click();
  await expect.poll(() => names(page)).toEqual(["Daily digest"]);
  await page.getByRole("tab", { name: "All" }).click();
  await page.getByPlaceholder("Search automations").fill("  wA ");
  await expect.poll(() => names(page)).toEqual(["Watch wallet"]);
  await page.getByRole("tab", { name: "Paused" }).click();
  await expect(page.getByText("No automations match your search.")).toBeVisible();

  // Tab and search survive a reload.
  await native.emit("automation-event", { status: "done" });
  await expect(page.getByText("No automations match your search.")).toBeVisible();
  await expect(page.getByRole("tab", { name: "Paused" })).toHaveAttribute("data-state", "active");
});

test("a list that cannot be read shows as an empty one, not as endless placeholders", async ({ page, native }) => {
  native.fail("list_automations", "automations.json malformed: expected value");
  await showAutomations(page, native);
  await expect(page.getByPlaceholder("Search automations")).toBeVisible();
  await expect(page.getByTestId("automations-loading")).toHaveCount(0);
  await expect(rows(page)).toHaveCount(0);
  await expect(page.getByTestId("template-section")).toBeVisible();
});

test("pause and resume send the whole record with enabled flipped, then reload", async ({ page, native }) => {
  await openAutomations(page, native);
  native.on("save_automation", (a: { automation: unknown }) => a.automation);
  const before = native.callsOf("list_automations").length;
  await row(page, "SOL stop").getByRole("button", { name: "Pause automation" }).click();
  const saved = await native.waitFor("save_automation");
  expect(saved.args.automation).toEqual({ ...SOL, enabled: false });
  await expect.poll(() => native.callsOf("list_automations").length).toBe(before + 1);

  await row(page, "Daily digest").getByRole("button", { name: "Resume automation" }).click();
  await expect.poll(() => native.callsOf("save_automation").at(-1)?.args.automation).toEqual({ ...DIGEST, enabled: true });
  await expect.poll(() => native.callsOf("list_automations").length).toBe(before + 2);

  // A refused save shows nothing and does not reload.
  native.fail("save_automation", "cron: invalid expression");
  const count = native.callsOf("list_automations").length;
  await row(page, "Accumulate ETH").getByRole("button", { name: "Pause automation" }).click();
  await expect.poll(() => native.callsOf("save_automation").length).toBe(3);
  await page.waitForTimeout(200);
  expect(native.callsOf("list_automations").length).toBe(count);
  await expect(page.locator("[data-sonner-toast]")).toHaveCount(0);
});

test("Run now shows the running state until the run ends", async ({ page, native }) => {
  await openAutomations(page, native);
  const run = native.hold("run_automation_now");
  await (await menu(page, "Accumulate ETH")).getByRole("menuitem", { name: "Run now" }).click();
  expect((await native.waitFor("run_automation_now")).args).toEqual({ id: "a4" });
  const r = row(page, "Accumulate ETH");
  await expect(r).toContainText("Running now");
  await expect(r.getByRole("button", { name: "Running" })).toBeDisabled();
  await expect.poll(() => names(page)).toEqual(["SOL stop", "Watch wallet", "Accumulate ETH", "Daily digest"]);
  await expect((await menu(page, "Accumulate ETH")).getByRole("menuitem", { name: "Run now" })).toHaveAttribute("data-disabled", "");
  await page.keyboard.press("Escape");

  const before = native.callsOf("list_automations").length;
  run.reject("agent failed");
  await expect(r).not.toContainText("Running now");
  await expect(r.getByRole("button", { name: "Pause automation" })).toBeEnabled();
  expect(native.callsOf("list_automations").length).toBeGreaterThan(before);
});

test("Start fresh only with a session; Delete; rows with a session open it", async ({ page, native }) => {
  await openAutomations(page, native);
  native.on("reset_automation_session", null).on("delete_automation", null);

  let m = await menu(page, "Daily digest");
  await expect(m.getByRole("menuitem", { name: "View details" })).toBeVisible();
  await expect(m.getByRole("menuitem", { name: "Start fresh" })).toHaveCount(0);
  await page.keyboard.press("Escape");
  await expect(row(page, "Daily digest").getByTestId("row-open")).toHaveCount(0);

  const shown = native.callsOf("list_automations").length;
  m = await menu(page, "SOL stop");
  await m.getByRole("menuitem", { name: "Start fresh" }).click();
  expect((await native.waitFor("reset_automation_session")).args).toEqual({ id: "a1" });
  // Its reload follows the answer; counted before it came, it would pass for the delete's.
  await expect.poll(() => native.callsOf("list_automations").length).toBe(shown + 1);

  const before = shown + 1;
  m = await menu(page, "Watch wallet");
  await m.getByRole("menuitem", { name: "Delete" }).click();
  expect((await native.waitFor("delete_automation")).args).toEqual({ id: "a3" });
  await expect.poll(() => native.callsOf("list_automations").length).toBe(before + 1);

  await row(page, "SOL stop").getByTestId("row-open").click();
  const load = await native.waitFor("load_session");
  expect(load.args).toMatchObject({ sessionId: "sess-1", source: "claude" });
  await expect(page.getByTestId("chat-view")).toBeVisible();
});

test("an automation-event reloads the list", async ({ page, native }) => {
  const list = [DIGEST];
  await openAutomations(page, native, list);
  await expect.poll(() => names(page)).toEqual(["Daily digest"]);
  list.push(automation({ id: "a9", name: "New from the agent" }));
  await native.emit("automation-event", { status: "running" });
  await expect.poll(() => names(page)).toEqual(["New from the agent", "Daily digest"]);
});

test("details with and without recent runs", async ({ page, native }) => {
  await openAutomations(page, native);
  await (await menu(page, "SOL stop")).getByRole("menuitem", { name: "View details" }).click();
  const d = row(page, "SOL stop").getByTestId("automation-details");
  await expect(d).toContainText("Check the price.");
  const runs = d.getByTestId("recent-run");
  await expect(runs).toHaveCount(2);
  await expect(runs.nth(0)).toHaveText(/2h ago\s*SOL at 142, above the stop\./);
  await expect(runs.nth(1)).toHaveText(/1d ago\s*Run failed without additional output\./);
  await expect(d.getByTestId("details-output")).toHaveCount(0);

  await (await menu(page, "Watch wallet")).getByRole("menuitem", { name: "View details" }).click();
  const w = row(page, "Watch wallet").getByTestId("automation-details");
  await expect(w.getByTestId("details-output")).toHaveText("Run failed without additional output.");
  await expect(w.getByTestId("recent-runs")).toHaveCount(0);

  // Open details survive a reload; the menu says "Hide details" and closes them.
  await native.emit("automation-event", { status: "done" });
  await expect(d).toBeVisible();
  await (await menu(page, "SOL stop")).getByRole("menuitem", { name: "Hide details" }).click();
  await expect(d).toHaveCount(0);
});

test("templates and Create open a chat with their prompt", async ({ page, native }) => {
  await openAutomations(page, native);
  const t = page.getByTestId("template-row");
  await expect(t).toHaveCount(2);
  await expect(t.nth(0)).toContainText("Strategy Builder");
  await expect(t.nth(0)).toContainText("Compose a strategy.");
  await expect(t.nth(0)).not.toContainText("Then run it.");
  await expect(t.nth(1)).toContainText("Alerts on big moves.");
  await t.nth(1).click();
  const turn = await native.waitFor("start_chat_turn");
  expect(turn.args.prompt).toBe(templatePrompt(TEMPLATES[0] as any));
  await expect(page.getByTestId("chat-view")).toBeVisible();

  await native.emit("menu:view", "automations");
  await page.getByRole("button", { name: "Create" }).click();
  await expect.poll(() => native.callsOf("start_chat_turn").at(-1)?.args.prompt).toBe(CREATE_AUTOMATION_PROMPT);
});

test("loading placeholders, then an empty list shows only the templates", async ({ page, native }) => {
  await acknowledge(page);
  const list = native.hold("list_automations");
  const skills = native.hold("list_skills");
  native.on("get_keep_awake", true);
  await page.goto("/");
  // The menu's listener is in place once the shell shows; an event sent before is lost.
  await expect(page.getByTestId("shell")).toBeVisible();
  await native.emit("menu:view", "automations");
  await expect(page.getByTestId("automations-loading")).toBeVisible();
  await expect(page.getByRole("button", { name: "Create" })).toBeVisible();
  list.resolve([]);
  await expect(page.getByTestId("template-section")).toBeVisible();
  await expect(page.getByTestId("template-section").locator("[aria-busy=true]")).toBeVisible();
  skills.resolve(TEMPLATES);
  await expect(page.getByTestId("template-row")).toHaveCount(2);
  await expect(page.getByRole("tab")).toHaveCount(0);
  await expect(rows(page)).toHaveCount(0);
  await expect(page.getByTestId("keep-awake-toggle")).toHaveAttribute("aria-pressed", "true");
});

test("keep-awake toggle: flips on success, a cancelled prompt says Cancelled", async ({ page, native }) => {
  await openAutomations(page, native);
  const toggle = page.getByTestId("keep-awake-toggle");
  await expect(toggle).toHaveAttribute("aria-label", "Keep this computer awake so automations keep firing with the lid closed.");
  native.on("set_keep_awake", null);
  await toggle.click();
  expect((await native.waitFor("set_keep_awake")).args).toEqual({ enabled: true });
  await expect(toggle).toHaveAttribute("aria-pressed", "true");
  await expect(toggle).toHaveAttribute("aria-label", "Stop keeping this computer awake");

  native.fail("set_keep_awake", "Request dismissed: authentication CANCELLED by user");
  await toggle.click();
  await expect(page.locator("[data-sonner-toast]").filter({ hasText: "Cancelled" })).toBeVisible();
  await expect(toggle).toHaveAttribute("aria-pressed", "true");

  native.fail("set_keep_awake", { code: 1 });
  await toggle.click();
  await expect(page.locator("[data-sonner-toast]").filter({ hasText: "Couldn't change setting" })).toBeVisible();
});

test("the disclaimers dialog", async ({ page, native }) => {
  await openAutomations(page, native);
  await page.getByRole("button", { name: "Automation Templates Disclaimers" }).click();
  const d = page.getByTestId("disclaimers-dialog");
  await expect(d.getByRole("heading", { name: "Automation Templates Disclaimers" })).toBeVisible();
  await expect(d).toContainText("Last updated 8/5/26");
  await expect(d.locator("h3")).toHaveText([
    "What this is",
    "Where this runs",
    "How it behaves",
    "What Corvane does and doesn’t do",
    "What you’re responsible for",
  ]);
  await d.getByRole("button", { name: /^corvane\.com\// }).click();
  const open = await native.waitFor("plugin:opener|open_url");
  expect(open.args.url).toMatch(/^https:\/\/corvane\.com\//);
  await page.keyboard.press("Escape");
  await expect(d).toHaveCount(0);
});

test.describe("on a Mac", () => {
  test.beforeEach(async ({ page }) => {
    await page.addInitScript(() => Object.defineProperty(Navigator.prototype, "platform", { get: () => "MacIntel" }));
  });
  test("the keep-awake toggle names the Mac", async ({ page, native }) => {
    native.on("set_keep_awake", null);
    await openAutomations(page, native);
    const toggle = page.getByTestId("keep-awake-toggle");
    await expect(toggle).toHaveAttribute("aria-label", "Keep your Mac awake while plugged in so automations keep firing with the lid closed.");
    await toggle.click();
    await expect(toggle).toHaveAttribute("aria-label", "Stop keeping Mac awake while plugged in");
  });
});

test("a definitions file that cannot be read is named with its fault until it reads again", async ({ page, native }) => {
  const fault = "automations.json malformed: [json.exception.parse_error.101] parse error at line 9, column 1";
  native.fail("list_automations", fault);
  await showAutomations(page, native);
  const alert = page.getByRole("alert");
  await expect(alert).toContainText("The automations file could not be read, so no automation runs.");
  await expect(page.getByTestId("automations-fault")).toHaveText(fault);
  await expect(alert).toContainText("~/.zudozudevu/automations.json");
  await shots(page, "automations-fault");

  native.on("list_automations", () => [DIGEST]);
  await native.emit("automation-event", { status: "done" });
  await expect.poll(() => names(page)).toEqual(["Daily digest"]);
  await expect(alert).toHaveCount(0);
});
