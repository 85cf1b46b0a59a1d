import { test, expect, acknowledge, type FakeNative } from "./harness";
import type { Page } from "@playwright/test";

async function openShell(page: Page) {
  await acknowledge(page);
  await page.goto("/");
  await expect(page.getByTestId("shell")).toBeVisible();
}

const chatKey = (page: Page) => page.getByTestId("chat-view").getAttribute("data-chat-key");
const zoomCalls = (native: FakeNative) => native.callsOf("plugin:webview|set_webview_zoom").map((c) => c.args.value);
const stored = (page: Page) => page.evaluate(() => localStorage.getItem("corvane-agents:zoom"));

test.describe("zoom", () => {
  test("keys step by 0.1 within 0.5..2.5 and store the factor", async ({ page, native }) => {
    await openShell(page);
    for (let i = 0; i < 5; i++) await page.keyboard.press("Control+=");
    expect(await stored(page)).toBe("1.5");
    expect(zoomCalls(native).at(-1)).toBe(1.5);
    await page.keyboard.press("Control+-");
    await page.keyboard.press("Control+_");
    expect(await stored(page)).toBe("1.3");
    await page.evaluate(() => localStorage.setItem("corvane-agents:zoom", "2.5"));
    await page.keyboard.press("Control+Shift+=");
    expect(await stored(page)).toBe("2.5");
    await page.evaluate(() => localStorage.setItem("corvane-agents:zoom", "0.55"));
    await page.keyboard.press("Meta+-");
    expect(await stored(page)).toBe("0.5");
    await page.keyboard.press("Control+0");
    expect(await stored(page)).toBe("1");
    expect(zoomCalls(native).at(-1)).toBe(1);
    // Without Command or Control nothing happens.
    await page.keyboard.press("=");
    expect(await stored(page)).toBe("1");
  });

  for (const [value, applied] of [["1.3", [1.3]], ["1", []], ["junk", []]] as const) {
    test(`a stored factor of ${value} is ${applied.length ? "applied" : "left alone"} at start`, async ({ page, native }) => {
      await page.addInitScript((v) => localStorage.setItem("corvane-agents:zoom", v), value);
      await openShell(page);
      await page.waitForTimeout(100);
      expect(zoomCalls(native)).toEqual(applied);
    });
  }

  test("a missing stored factor zooms in from 1", async ({ page, native }) => {
    await openShell(page);
    await page.keyboard.press("Control+=");
    expect(zoomCalls(native)).toEqual([1.1]);
  });
});

test.describe("menu events and keys", () => {
  test("views, history and new chats", async ({ page, native }) => {
    await openShell(page);
    const first = await chatKey(page);
    expect(first).toBeTruthy();
    const title = page.getByTestId("header-title");

    await native.emit("menu:view", "settings");
    await expect(title).toHaveText("Settings");
    await expect(page.getByTestId("settings-view")).toBeVisible();
    await native.emit("menu:view", "bogus");
    await native.emit("menu:nav", "back");
    await expect(page.getByTestId("chat-view")).toHaveAttribute("data-chat-key", first!);
    await native.emit("menu:nav", "forward");
    await expect(title).toHaveText("Settings");
    await native.emit("menu:nav", "sideways");
    await expect(title).toHaveText("Settings");

    await native.emit("menu:new_chat");
    await expect(page.getByTestId("chat-view")).toBeVisible();
    const second = await chatKey(page);
    expect(second).not.toBe(first);
    await native.emit("menu:view", "chat");
    await expect.poll(() => chatKey(page)).not.toBe(second);

    await native.emit("menu:preferences");
    await expect(title).toHaveText("Settings");
    await native.emit("menu:view", "wallets");
    await expect(title).toHaveText("Wallets");
    await page.keyboard.press("Control+[");
    await expect(title).toHaveText("Settings");
    await page.keyboard.press("Control+]");
    await expect(title).toHaveText("Wallets");
  });

  test("Command 3 pushes the artifacts view even when it is shown", async ({ page }) => {
    await openShell(page);
    await page.keyboard.press("Control+3");
    await page.keyboard.press("Control+3");
    await expect(page.getByTestId("header-title")).toHaveText("Artifacts");
    await page.getByRole("button", { name: "Back", exact: true }).click();
    await expect(page.getByTestId("header-title")).toHaveText("Artifacts");
    await page.getByRole("button", { name: "Back", exact: true }).click();
    await expect(page.getByTestId("chat-view")).toBeVisible();
    await expect(page.getByRole("button", { name: "Back", exact: true })).toBeDisabled();
  });

  test("the palette toggles from the menu and from Command K", async ({ page, native }) => {
    await openShell(page);
    const dialog = page.getByPlaceholder("Search or jump to…");
    await native.emit("menu:command_palette");
    await expect(dialog).toBeVisible();
    await native.emit("menu:command_palette");
    await expect(dialog).toBeHidden();
    await page.keyboard.press("Control+K");
    await expect(dialog).toBeVisible();
    await page.keyboard.press("Control+k");
    await expect(dialog).toBeHidden();
  });

  test("menu:open_url opens the address in the system browser", async ({ page, native }) => {
    await openShell(page);
    await native.emit("menu:open_url", "https://docs.example.com/help");
    await expect.poll(() => native.callsOf("plugin:opener|open_url").map((c) => c.args.url)).toEqual([
      "https://docs.example.com/help",
    ]);
  });

  test("menu events work during onboarding and show once the shell does", async ({ page, native }) => {
    await page.goto("/");
    await expect(page.getByTestId("onboarding")).toBeVisible();
    await native.emit("menu:view", "wallets");
    await expect(page.getByTestId("shell")).toHaveCount(0);
  });

  test("the sidebar toggles with Command B and the header button, writing its cookie", async ({ page }) => {
    await openShell(page);
    const sidebar = page.getByTestId("sidebar");
    await expect(sidebar).toHaveAttribute("data-state", "expanded");
    await page.keyboard.press("Control+b");
    await expect(sidebar).toHaveAttribute("data-state", "collapsed");
    expect(await page.evaluate(() => document.cookie)).toContain("sidebar_state=false");
    await page.getByRole("button", { name: "Toggle sidebar" }).click();
    await expect(sidebar).toHaveAttribute("data-state", "expanded");
    expect(await page.evaluate(() => document.cookie)).toContain("sidebar_state=true");
  });
});

test("drag regions move the window, double clicks maximise, controls inside them do neither", async ({ page, native }) => {
  await openShell(page);
  const count = (cmd: string) => native.callsOf(cmd).length;
  await page.getByRole("button", { name: "Toggle sidebar" }).click();
  await page.getByRole("button", { name: "Toggle sidebar" }).click();
  await page.getByTestId("new-chat").click();
  await page.waitForTimeout(200);
  expect(count("plugin:window|start_dragging")).toBe(0);
  const header = page.locator("header");
  await header.click({ position: { x: 900, y: 20 } });
  await expect.poll(() => count("plugin:window|start_dragging")).toBe(1);
  await header.dblclick({ position: { x: 900, y: 20 } });
  await expect.poll(() => count("plugin:window|internal_toggle_maximize")).toBe(1);
  // The main area is not a drag region.
  await page.getByTestId("chat-view").click();
  await page.waitForTimeout(200);
  expect(count("plugin:window|start_dragging")).toBe(2);
});

test.describe("links", () => {
  test("web links open in the system browser and the page stays", async ({ page, native }) => {
    await openShell(page);
    const before = page.url();
    await page.evaluate(() => {
      for (const [id, href] of [["a", "https://example.com/pay"], ["b", "HTTP://EXAMPLE.COM/x"], ["c", "#local"]]) {
        const a = document.createElement("a");
        a.id = id;
        a.href = href;
        a.innerHTML = `<span>link ${id}</span>`;
        document.body.appendChild(a);
      }
    });
    await page.click("#a span");
    await page.click("#b");
    await expect.poll(() => native.callsOf("plugin:opener|open_url").map((c) => c.args.url)).toEqual([
      "https://example.com/pay",
      "HTTP://EXAMPLE.COM/x",
    ]);
    expect(page.url()).toBe(before);
    await page.click("#c");
    expect(page.url()).toBe(before + "#local");
    expect(native.callsOf("plugin:opener|open_url")).toHaveLength(2);
  });

  test("a failing opener is only logged", async ({ page, native }) => {
    native.fail("plugin:opener|open_url", "Command plugin:opener|open_url not allowed by ACL");
    const logs: string[] = [];
    page.on("console", (m) => logs.push(m.text()));
    await openShell(page);
    await page.evaluate(() => {
      const a = document.createElement("a");
      a.id = "x";
      a.href = "https://example.com";
      a.textContent = "x";
      document.body.appendChild(a);
    });
    await page.click("#x");
    await expect.poll(() => logs.some((l) => l.startsWith("[openUrl]"))).toBe(true);
  });
});

test.describe("theme", () => {
  test("system follows the operating system's preference", async ({ page, native }) => {
    native.on("load_settings", { theme: "system", backend: "claude" });
    await page.emulateMedia({ colorScheme: "light" });
    await openShell(page);
    const dark = () => page.evaluate(() => document.documentElement.classList.contains("dark"));
    await expect.poll(dark).toBe(false);
    await page.emulateMedia({ colorScheme: "dark" });
    await expect.poll(dark).toBe(true);
    await page.emulateMedia({ colorScheme: "light" });
    await expect.poll(dark).toBe(false);
  });

  for (const [theme, want] of [["dark", true], ["light", false]] as const) {
    test(`${theme} ignores the operating system`, async ({ page, native }) => {
      native.on("load_settings", { theme, backend: "claude" });
      await page.emulateMedia({ colorScheme: want ? "light" : "dark" });
      await openShell(page);
      await expect.poll(() => page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(want);
    });
  }

  test("settings that fail to load fall back to dark", async ({ page, native }) => {
    native.fail("load_settings", "boom");
    await page.emulateMedia({ colorScheme: "light" });
    await openShell(page);
    await expect.poll(() => page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(true);
  });
});

test.describe("view host", () => {
  test("a view that fails shows its error panel, and recovers", async ({ page }) => {
    let block = true;
    await page.route("**/assets/SkillsView-*.js", (r) => (block ? r.abort() : r.fallback()));
    const logs: string[] = [];
    page.on("console", (m) => logs.push(m.text()));
    await openShell(page);
    await page.getByRole("button", { name: "Skills" }).click();
    await expect(page.getByRole("heading", { name: "Skills hit a snag" })).toBeVisible();
    await expect(
      page.getByText("Something went wrong rendering this screen. Try again or return to chat — your other views are unaffected."),
    ).toBeVisible();
    expect(logs.some((l) => l.startsWith("[ViewErrorBoundary] skills"))).toBe(true);

    await page.getByRole("button", { name: "Back to chat" }).click();
    await expect(page.getByTestId("chat-view")).toBeVisible();

    await page.getByRole("button", { name: "Skills" }).click();
    await expect(page.getByRole("heading", { name: "Skills hit a snag" })).toBeVisible();
    block = false;
    await page.getByRole("button", { name: "Try again" }).click();
    await expect(page.getByTestId("skills-view")).toBeVisible();
  });

  test("views load their own chunk only when first shown", async ({ page }) => {
    const chunks: string[] = [];
    page.on("request", (r) => {
      const m = new URL(r.url()).pathname.match(/\/assets\/(\w+View)-/);
      if (m) chunks.push(m[1]);
    });
    await openShell(page);
    expect(chunks).toEqual([]);
    await page.getByRole("button", { name: "Wallets" }).click();
    await expect(page.getByTestId("wallets-view")).toBeVisible();
    await page.getByRole("button", { name: "Automations" }).click();
    await expect(page.getByTestId("automations-view")).toBeVisible();
    expect(chunks).toEqual(["WalletsView", "AutomationsView"]);
  });
});

test("the pointer light never gives the main area anything to scroll sideways", async ({ page }) => {
  await openShell(page);
  const main = (await page.locator("main").boundingBox())!;
  await page.mouse.move(main.x + main.width - 4, main.y + main.height - 4);
  // The light (480 px wide) follows the pointer.
  await expect
    .poll(() => page.evaluate(() => [...document.querySelectorAll("main *")].some((el) => el.getBoundingClientRect().width === 480)))
    .toBe(true);
  const sideways = () =>
    page.evaluate(() =>
      [...document.querySelectorAll("main, main *")]
        .filter((el) => el.scrollWidth > el.clientWidth + 1 && /auto|scroll/.test(getComputedStyle(el).overflowX))
        .map((el) => el.className),
    );
  expect(await sideways()).toEqual([]);
  // A sideways wheel moves nothing.
  await page.mouse.wheel(400, 0);
  expect(await page.evaluate(() => [...document.querySelectorAll("main, main *")].filter((el) => el.scrollLeft > 0).length)).toBe(0);
});
