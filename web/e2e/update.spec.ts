// The update flow against the fake native updater: the background and menu
// checks, the banner, the download with progress, the restart and what each
// failure shows.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { test, expect, acknowledge, shots, SHOTS, type FakeNative } from "./harness";

// Each test loads the whole page on a paused clock: room for a slow machine.
test.describe.configure({ timeout: 60_000 });

const UPDATE = { version: "1.1.31", body: "Faster chats.", date: "2030-01-02T00:00:00Z" };
const NETWORK = "Couldn't reach the update server — check your connection and try again.";

const banner = (page: Page) => page.getByTestId("update-banner");
const toastTitled = (page: Page, title: string) => page.locator("[data-sonner-toast]").filter({ hasText: title });
const toasts = (page: Page) => page.locator("[data-sonner-toast]");
const checks = (native: FakeNative) => native.callsOf("plugin:updater|check").length;
/** What the update flow logs as errors from now on. */
function updaterErrors(page: Page): string[] {
  const errors: string[] = [];
  page.on("console", (m) => {
    if (m.type() === "error" && m.text().includes("[updater]")) errors.push(m.text());
  });
  return errors;
}
const focusWindow = (page: Page) => page.evaluate(() => window.dispatchEvent(new Event("focus")));

/**
 * Opens the shell on a paused clock and runs the first background check, due
 * 3 s after the shell appeared, by hand; the next one is 6 hours away, so
 * nothing checks behind the test's back.
 */
async function openShell(page: Page, native: FakeNative, { resume = true } = {}) {
  await acknowledge(page);
  await page.clock.install({ time: new Date("2030-01-01T10:00:00") });
  await page.clock.pauseAt(new Date("2030-01-01T10:00:01"));
  await page.goto("/");
  await expect(page.getByTestId("shell")).toBeVisible();
  await page.clock.runFor(2_900);
  expect(checks(native)).toBe(0);
  await page.clock.runFor(200);
  await expect.poll(() => checks(native)).toBe(1);
  // Toasts leave on real timers; a paused clock keeps them on screen.
  if (resume) await page.clock.resume();
}

test.describe("checks", () => {
  test("the background check runs 3 s after the shell appears and shows nothing without an update", async ({ page, native }) => {
    await openShell(page, native);
    await page.waitForTimeout(300);
    await expect(toasts(page)).toHaveCount(0);
    await expect(banner(page)).toHaveCount(0);
  });

  test("a menu check with no update ends with \"You're on the latest version\"", async ({ page, native }) => {
    await openShell(page, native);
    const held = native.hold("plugin:updater|check");
    await native.emit("menu:check_updates");
    await expect(toastTitled(page, "Checking for updates…")).toBeVisible();
    held.resolve(null);
    await expect(toastTitled(page, "You're on the latest version")).toBeVisible();
    await expect(toastTitled(page, "Checking for updates…")).toHaveCount(0);
  });

  test("the menu check's failure always shows, network trouble in plain words", async ({ page, native }) => {
    await openShell(page, native);
    native.fail("plugin:updater|check", "error sending request: dns error: failed to lookup address information");
    await native.emit("menu:check_updates");
    const t = toastTitled(page, "Couldn't check for updates");
    await expect(t).toBeVisible();
    await expect(t.locator("[data-description]")).toHaveText(NETWORK);
    // Quiet words keep only background checks quiet.
    native.fail("plugin:updater|check", "signature does not verify with the release key");
    await native.emit("menu:check_updates");
    await expect(t.locator("[data-description]")).toHaveText("signature does not verify with the release key");
  });

  test("a build run from its build tree: the menu says updates apply to installed copies, the background says nothing", async ({ page, native }) => {
    const BUILD_TREE = "updates apply to installed copies; this is a development build running from its build tree";
    const logged = updaterErrors(page);
    native.fail("plugin:updater|check", BUILD_TREE);
    await openShell(page, native);
    await page.waitForTimeout(300);
    await expect(toasts(page)).toHaveCount(0);
    await native.emit("menu:check_updates");
    const t = toastTitled(page, "Updates apply to installed copies");
    await expect(t).toBeVisible();
    await expect(t.locator("[data-description]")).toHaveText("This build runs from its build tree, so there is nothing to check.");
    await expect(toastTitled(page, "You're on the latest version")).toHaveCount(0);
    await shots(page, "update-build-tree");
    // An answer, not a fault: nothing in the page's error log either.
    expect(logged).toEqual([]);
  });

  test("during onboarding the menu and tray check still answer", async ({ page, native }) => {
    native.on("check_corvane_auth", false);
    await page.goto("/");
    await expect(page.getByTestId("onboarding-flow")).toBeVisible();
    const held = native.hold("plugin:updater|check");
    await native.emit("menu:check_updates");
    await expect(toastTitled(page, "Checking for updates…")).toBeVisible();
    held.resolve(null);
    await expect(toastTitled(page, "You're on the latest version")).toBeVisible();
    native.on("plugin:updater|check", UPDATE);
    await native.emit("menu:check_updates");
    const found = toastTitled(page, "Version 1.1.31 is available");
    await expect(found).toBeVisible();
    await expect(found.locator("[data-description]")).toHaveText("It can be installed once setup is finished.");
    await shots(page, "update-onboarding");
    expect(native.callsOf("plugin:updater|download_and_install")).toHaveLength(0);
    const logged = updaterErrors(page);
    native.fail("plugin:updater|check", "updates apply to installed copies; this is a development build running from its build tree");
    await native.emit("menu:check_updates");
    await expect(toastTitled(page, "Updates apply to installed copies")).toBeVisible();
    expect(logged).toEqual([]);
  });

  test("a background failure about the signature stays silent; another text shows \"Update check failed\"", async ({ page, native }) => {
    native.fail("plugin:updater|check", "the update's signature does not verify");
    // The clock stays paused so that no toast times out while the test reads it;
    // `shown` lets the toaster's own zero-delay timers run.
    await openShell(page, native, { resume: false });
    const failed = toastTitled(page, "Update check failed");
    const shown = (read: () => Promise<unknown>) =>
      expect.poll(async () => {
        await page.clock.runFor(20);
        return read();
      });
    await shown(() => toasts(page).count()).toBe(0);
    await page.clock.runFor(500);
    await expect(toasts(page)).toHaveCount(0);

    // Failed checks are tried again when the window gains focus.
    native.fail("plugin:updater|check", "update archive larger than 512 MB");
    await focusWindow(page);
    await shown(() => failed.locator("[data-description]").textContent()).toBe("update archive larger than 512 MB");
    expect(checks(native)).toBe(2);

    // Network trouble that names none of the quiet words shows the plain sentence, in the same toast.
    native.fail("plugin:updater|check", "operation timed out");
    await focusWindow(page);
    await shown(() => failed.locator("[data-description]").textContent()).toBe(NETWORK);
    await expect(toasts(page)).toHaveCount(1);
  });
});

test.describe("banner and install", () => {
  for (const known of [true, false]) {
    test(`Download shows progress ${known ? "with" : "without"} a known size, then Update ready and Restart`, async ({ page, native }) => {
      native.on("plugin:updater|check", UPDATE);
      const install = native.hold("plugin:updater|download_and_install");
      native.on("plugin:process|restart", null);
      await openShell(page, native);
      await expect(banner(page)).toContainText("Update available");
      await expect(toasts(page)).toHaveCount(0);
      const region = page.getByRole("status").filter({ has: banner(page) });
      await expect(region).toHaveAttribute("aria-live", "polite");

      await banner(page).getByRole("button", { name: "Download" }).click();
      await native.waitFor("plugin:updater|download_and_install");
      await expect(banner(page)).toHaveCount(0);
      const progress = page.locator("[data-sonner-toast] [data-title]");
      await expect(progress).toHaveText("Downloading update…");
      await native.updaterProgress({ event: "Started", data: known ? { contentLength: 2000 } : {} });
      await native.updaterProgress({ event: "Progress", data: { chunkLength: 500 } });
      await expect(progress).toHaveText(known ? "Downloading update… 25%" : "Downloading update…");
      // A focus while downloading starts no check.
      await focusWindow(page);
      await native.updaterProgress({ event: "Progress", data: { chunkLength: 1500 } });
      await expect(progress).toHaveText(known ? "Downloading update… 100%" : "Downloading update…");
      expect(checks(native)).toBe(1);

      await native.updaterProgress({ event: "Finished" });
      await expect(banner(page)).toContainText("Update ready");
      await expect(toasts(page)).toHaveCount(0);
      expect(native.callsOf("plugin:process|restart")).toHaveLength(0);
      install.resolve(null);
      await expect.poll(() => native.callsOf("plugin:process|restart").length).toBe(1);
      await banner(page).getByRole("button", { name: "Restart to install" }).click();
      await expect.poll(() => native.callsOf("plugin:process|restart").length).toBe(2);
    });
  }

  test("a failed download says so, and the next focus finds the update again", async ({ page, native }) => {
    native.on("plugin:updater|check", UPDATE);
    native.fail("plugin:updater|download_and_install", "the update's signature does not verify");
    await openShell(page, native);
    await banner(page).getByRole("button", { name: "Download" }).click();
    const t = toastTitled(page, "Update check failed");
    await expect(t.locator("[data-description]")).toHaveText("the update's signature does not verify");
    await expect(banner(page)).toHaveCount(0);
    await focusWindow(page);
    await expect(banner(page)).toContainText("Update available");
    expect(checks(native)).toBe(2);
  });

  test("Dismiss hides the banner until the next menu check", async ({ page, native }) => {
    native.on("plugin:updater|check", UPDATE);
    await openShell(page, native);
    await expect(banner(page)).toContainText("Update available");
    await page.getByRole("button", { name: "Dismiss update notification" }).click();
    await expect(banner(page)).toHaveCount(0);

    await focusWindow(page);
    await page.clock.runFor(21_600_000);
    await page.waitForTimeout(300);
    await expect(banner(page)).toHaveCount(0);
    await native.emit("menu:check_updates");
    await expect(banner(page)).toContainText("Update available");
    expect(checks(native)).toBe(2);
  });

  for (const [width, height] of [
    [1180, 800],
    [720, 520],
  ]) {
    test(`the banner at ${width}×${height}`, async ({ page, native }) => {
      await page.setViewportSize({ width, height });
      native.on("plugin:updater|check", UPDATE);
      await openShell(page, native);
      await expect(banner(page)).toBeVisible();
      // The banner sits in the window's corner, below the composer's Send button.
      const card = (await banner(page).boundingBox())!;
      const send = (await page.getByRole("button", { name: "Send", exact: true }).boundingBox())!;
      expect(card.x + card.width).toBeLessThanOrEqual(width);
      expect(card.y + card.height).toBeLessThanOrEqual(height);
      expect(card.y).toBeGreaterThan(send.y + send.height);
      mkdirSync(SHOTS, { recursive: true });
      await page.screenshot({ path: join(SHOTS, `update-banner-${width}x${height}.png`) });
    });
  }
});
