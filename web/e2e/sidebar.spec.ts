import { test, expect, acknowledge } from "./harness";
import type { Page } from "@playwright/test";

// 2030-03-15 14:30 local time; the clock is fixed so ages and groups are exact.
const NOW = new Date(2030, 2, 15, 14, 30, 0);
const MIDNIGHT = new Date(2030, 2, 15).getTime();
const DAY = 86_400_000;

const session = (id: string, mtime_ms: number, preview: string | null = `chat ${id}`, source = "claude") => ({
  id,
  mtime_ms,
  preview,
  message_count: 2,
  source,
});

async function openShell(page: Page) {
  await page.clock.setFixedTime(NOW);
  await acknowledge(page);
  await page.goto("/");
  await expect(page.getByTestId("shell")).toBeVisible();
}

const groupOf = (page: Page) =>
  page.getByTestId("age-group").evaluateAll((els) =>
    els.map((g) => [
      (g as HTMLElement).dataset.group,
      Array.from(g.querySelectorAll("[data-session]")).map((r) => (r as HTMLElement).dataset.session),
    ]),
  );

test.describe("sidebar", () => {
  test("groups chats by age in fixed order, in list order within a group", async ({ page, native }) => {
    const now = NOW.getTime();
    native.on("list_sessions", [
      session("t1", now - 45_000),
      session("t2", MIDNIGHT),
      session("y1", MIDNIGHT - 1),
      // 25 hours before 00:30 today would still be 'Yesterday' by hours; by midnights it is two days back.
      session("w1", MIDNIGHT - DAY - 60_000),
      session("o1", MIDNIGHT - 31 * DAY),
      session("m1", MIDNIGHT - 7 * DAY - 1),
    ]);
    await openShell(page);
    await expect(page.getByTestId("session-row")).toHaveCount(6);
    expect(await groupOf(page)).toEqual([
      ["Today", ["t1", "t2"]],
      ["Yesterday", ["y1"]],
      ["Previous 7 days", ["w1"]],
      ["Previous 30 days", ["m1"]],
      ["Older", ["o1"]],
    ]);
    const t1 = page.locator('[data-session="t1"]');
    await expect(t1).toContainText("45s");
    await expect(page.locator('[data-session="o1"]')).toContainText("Feb 12");
  });

  test("shows at most 60 chats, the palette 12 recents, and id prefixes without a preview", async ({ page, native }) => {
    const now = NOW.getTime();
    const list = Array.from({ length: 75 }, (_, i) => session(`s${String(i).padStart(2, "0")}-abcdefgh`, now - i * 3_600_000));
    list[0] = session("0123456789abcdef", now - 1000, null, "codex");
    native.on("list_sessions", list);
    await openShell(page);
    await expect(page.getByTestId("session-row")).toHaveCount(60);
    await expect(page.getByTestId("session-row").first()).toContainText("01234567");
    await expect(page.getByTestId("session-row").first().getByRole("img")).toHaveAttribute("data-backend", "codex");

    await page.keyboard.press("Control+k");
    await expect(page.getByTestId("recent")).toHaveCount(12);
    await expect(page.getByTestId("recent").first()).toContainText("01234567");
  });

  test("placeholders while the first load runs; the group is hidden when empty", async ({ page, native }) => {
    const held = native.hold("list_sessions");
    await openShell(page);
    await expect(page.getByTestId("session-placeholder")).toHaveCount(6);
    held.resolve([]);
    await expect(page.getByTestId("session-placeholder")).toHaveCount(0);
    await expect(page.getByRole("region", { name: "Chats" })).toHaveCount(0);
  });

  test("a failing list is logged and hides the chats; a failing account shows Not signed in", async ({ page, native }) => {
    native.fail("list_sessions", "HOME not set").fail("corvane_user", "signed out");
    const logs: string[] = [];
    page.on("console", (m) => logs.push(m.text()));
    await openShell(page);
    await expect(page.getByTestId("account-row")).toHaveText("Not signed in");
    await page.getByTestId("account-row").click();
    await expect(page.getByRole("menu")).toHaveCount(0);
    await expect.poll(() => logs.some((l) => l.startsWith("[sessions] failed"))).toBe(true);
    await expect(page.getByRole("region", { name: "Chats" })).toHaveCount(0);
  });

  test("account menu: help, settings, sign out and the version", async ({ page, native }) => {
    await openShell(page);
    await page.getByTestId("account-row").click();
    const menu = page.getByRole("menu");
    await expect(menu.getByText("ZudoZudevu v1.1.30")).toBeVisible();
    await menu.getByRole("menuitem", { name: "Settings" }).click();
    await expect(page.getByTestId("header-title")).toHaveText("Settings");
    await page.getByTestId("account-row").click();
    await page.getByRole("menuitem", { name: "Help" }).click();
    await expect(page.getByTestId("chat-view")).toBeVisible();
    // Help starts a new chat and sends the guided-tour request in it.
    await expect.poll(() => native.callsOf("start_chat_turn").map((c) => c.args.prompt.slice(0, 30))).toEqual([
      "Use the zudozudevu-orient skil",
    ]);
  });

  test("opening a chat from the list, then back and forward between chats", async ({ page, native }) => {
    const now = NOW.getTime();
    native.on("list_sessions", [session("aaa", now - 5000), session("bbb", now - 9000, "codex one", "codex")]);
    await openShell(page);
    const chat = page.getByTestId("chat-view");
    const first = await chat.getAttribute("data-chat-key");

    await page.locator('[data-session="bbb"]').click();
    await expect(page.locator('[data-session="bbb"]')).toHaveAttribute("aria-current", "true");
    await expect(chat).toHaveAttribute("data-backend", "codex");
    const bbb = await chat.getAttribute("data-chat-key");
    expect(bbb).not.toBe(first);

    await page.keyboard.press("Control+[");
    await expect(chat).toHaveAttribute("data-chat-key", first!);
    await expect(page.locator('[aria-current="true"][data-session]')).toHaveCount(0);
    await page.keyboard.press("Control+]");
    await expect(chat).toHaveAttribute("data-chat-key", bbb!);

    // Opening the same session again reuses its chat (a new history entry, same key).
    await page.locator('[data-session="bbb"]').click();
    await expect(chat).toHaveAttribute("data-chat-key", bbb!);
    await expect(page.getByRole("button", { name: "Back", exact: true })).toBeEnabled();
  });

  test("the back-end chooser starts a chat on the chosen back-end", async ({ page, native }) => {
    await openShell(page);
    await page.getByRole("button", { name: "Choose backend" }).click();
    await expect(page.getByText("Choose backend", { exact: true })).toBeVisible();
    await page.getByRole("menuitem", { name: "New chat with ChatGPT" }).click();
    await expect(page.getByTestId("chat-view")).toHaveAttribute("data-backend", "codex");
    await expect(page.getByTestId("new-chat")).toHaveAttribute("data-backend", "codex");
    expect((await native.waitFor("save_settings")).args.settings.backend).toBe("codex");
  });

  test("a finished automation run refreshes the list", async ({ page, native }) => {
    // The refresh that follows showing an idle chat waits on a timer: on a held
    // clock it comes when the test moves the clock, after start-up's load.
    await page.clock.install({ time: NOW });
    await page.clock.pauseAt(new Date(NOW.getTime() + 1_000));
    await acknowledge(page);
    await page.goto("/");
    await expect(page.getByTestId("shell")).toBeVisible();
    await expect.poll(() => native.callsOf("list_sessions").length).toBe(1);
    await expect
      .poll(async () => {
        await page.clock.runFor(500);
        return native.callsOf("list_sessions").length;
      })
      .toBe(2);
    // From here a load answers with the run's chat: once that is on screen, the
    // loads the two events asked for have been made, in order.
    native.on("list_sessions", [session("ran", NOW.getTime() - 60_000)]);
    await native.emit("automation-event", { status: "running" });
    await native.emit("automation-event", { status: "done" });
    // Asks close together come to one read, a moment later.
    await page.clock.runFor(500);
    await expect(page.locator('[data-session="ran"]')).toBeVisible();
    expect(native.callsOf("list_sessions")).toHaveLength(3);
  });
});

test.describe("command palette", () => {
  test("quick actions offer only the ready back-ends", async ({ page, native }) => {
    native.on("list_backends", [
      { id: "claude", label: "Claude", version: "2.0.1", authed: true },
      { id: "codex", label: "ChatGPT", version: null, authed: false },
    ]);
    await openShell(page);
    await page.keyboard.press("Control+k");
    await expect(page.getByRole("option", { name: "New chat with Claude" })).toBeVisible();
    await expect(page.getByRole("option", { name: "New chat with ChatGPT" })).toHaveCount(0);
  });

  test("back-ends go by the names the native side lists", async ({ page, native }) => {
    native.on("list_backends", [
      { id: "claude", label: "Claude Code", version: "2.0.1", authed: true },
      { id: "codex", label: "Codex CLI", version: "0.50.0", authed: true },
    ]);
    await openShell(page);
    await page.keyboard.press("Control+k");
    await expect(page.getByRole("option", { name: "New chat with Claude Code" })).toBeVisible();
    await expect(page.getByRole("option", { name: "New chat with Codex CLI" })).toBeVisible();
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Choose backend" }).click();
    await expect(page.getByRole("menuitem", { name: "New chat with Codex CLI" })).toBeVisible();
    await expect(page.getByTestId("new-chat").locator("svg[data-backend]")).toHaveAttribute("aria-label", "Claude Code");
  });

  test("searching, no matches, going to a view and to the current chat", async ({ page, native }) => {
    native.on("list_sessions", [session("r1", NOW.getTime() - 60_000, "swap SOL to USDC")]);
    await openShell(page);
    const first = await page.getByTestId("chat-view").getAttribute("data-chat-key");
    const input = page.getByPlaceholder("Search or jump to…");

    await page.keyboard.press("Control+k");
    await input.fill("qqqqzzzz");
    await expect(page.getByText("No matches")).toBeVisible();
    await input.fill("autom");
    await page.keyboard.press("Enter");
    await expect(input).toBeHidden();
    await expect(page.getByTestId("header-title")).toHaveText("Automations");

    await page.keyboard.press("Control+k");
    await page.getByRole("option", { name: "Chat Ctrl+1" }).click();
    await expect(page.getByTestId("chat-view")).toHaveAttribute("data-chat-key", first!);

    const calls = native.callsOf("list_sessions").length;
    await page.keyboard.press("Control+k");
    await expect.poll(() => native.callsOf("list_sessions").length).toBeGreaterThan(calls);
    await input.fill("swap claude");
    await page.getByTestId("recent").click();
    await expect(input).toBeHidden();
    await expect(page.locator('[data-session="r1"]')).toHaveAttribute("aria-current", "true");
  });

  // The hints name the modifier of the platform the page runs on.
  for (const [platform, mod] of [
    ["Linux x86_64", "Ctrl+"],
    ["MacIntel", "⌘"],
  ] as const) {
    test(`shortcut hints on ${platform} use ${mod}`, async ({ page }) => {
      await page.addInitScript((p) => Object.defineProperty(Navigator.prototype, "platform", { get: () => p }), platform);
      await openShell(page);
      await expect(page.getByTestId("chat-empty").locator("kbd")).toHaveText(`${mod}K`);
      await page.getByRole("button", { name: "Toggle sidebar" }).hover();
      await expect(page.getByRole("tooltip")).toHaveText(`Toggle sidebar ${mod}B`);
      await page.keyboard.press("Control+k");
      await expect(page.getByRole("option", { name: `Wallets ${mod}5` })).toBeVisible();
    });
  }

  test("a failing session list hides the recents", async ({ page, native }) => {
    native.fail("list_sessions", "nope");
    await openShell(page);
    await page.keyboard.press("Control+k");
    await expect(page.getByText("Go to")).toBeVisible();
    await expect(page.getByText("Recents")).toHaveCount(0);
  });
});

test.describe("a new chat", () => {
  const composer = (page: Page) => page.getByRole("textbox", { name: "message" });

  test("puts the caret in its composer, from the button, the back-end menu and the palette", async ({ page, native }) => {
    await openShell(page);
    await composer(page).fill("first");
    await composer(page).press("Enter");
    await expect(page.locator('[data-role="user"]')).toHaveText("first");

    await page.getByTestId("new-chat").click();
    await page.keyboard.type("typed after New chat");
    await expect(composer(page)).toHaveValue("typed after New chat");

    // The menu does not hand the caret back to its button: Enter stays in the ChatGPT chat.
    await page.getByRole("button", { name: "Choose backend" }).click();
    await page.getByRole("menuitem", { name: "New chat with ChatGPT" }).click();
    await expect(page.getByTestId("chat-view")).toHaveAttribute("data-backend", "codex");
    await expect(composer(page)).toBeFocused();
    const chat = await page.getByTestId("chat-view").getAttribute("data-chat-key");
    await page.keyboard.press("Enter");
    await expect(page.getByTestId("chat-view")).toHaveAttribute("data-chat-key", chat!);
    await expect(page.getByTestId("chat-view")).toHaveAttribute("data-backend", "codex");

    await native.emit("menu:command_palette");
    await page.getByRole("option", { name: "New chat with Claude" }).click();
    await expect(page.getByTestId("chat-view")).toHaveAttribute("data-backend", "claude");
    await expect(composer(page)).toBeFocused();
  });
});
