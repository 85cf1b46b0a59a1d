import { test, expect, acknowledge, shots, type FakeNative } from "./harness";
import type { Page } from "@playwright/test";

const SETTINGS = {
  theme: "dark",
  backend: "claude",
  telemetryOptIn: true,
  notificationsEnabled: true,
  experimental: { beta: 1 },
};

const CLIENT = { id: 5511, username: "ann", firstName: "Ann", pairedAt: "2026-03-01T10:00:00+00:00" };
const NAMELESS = { id: 77, username: "", firstName: "", pairedAt: "2026-03-02T10:00:00+00:00" };

function telegram(p: Record<string, unknown> = {}) {
  return { botToken: "123:abc", allowedUsername: "", allowedClients: [CLIENT], defaultBackend: "codex", ...p };
}

async function openSettings(page: Page, native: FakeNative) {
  await acknowledge(page);
  await page.goto("/");
  await expect(page.getByTestId("shell")).toBeVisible();
  await native.emit("menu:view", "settings");
  await expect(page.getByTestId("settings-view")).toBeVisible();
}

function defaults(native: FakeNative, cfg: () => unknown = () => telegram()) {
  native
    .on("load_settings", SETTINGS)
    .on("get_keep_awake", false)
    .on("get_launch_at_login", false)
    .on("get_telegram_config", cfg)
    .on("save_telegram_config", null);
}

const notice = (page: Page, text: string) => page.locator("[data-sonner-toast]").filter({ hasText: text });
const isDark = (page: Page) => page.evaluate(() => document.documentElement.classList.contains("dark"));
const lastSaved = (native: FakeNative) => native.callsOf("save_settings").at(-1)?.args.settings;

test("the view's fixed texts, as written", async ({ page, native }) => {
  defaults(native, () => telegram({ allowedClients: [] }));
  await openSettings(page, native);
  const view = page.getByTestId("settings-view");
  const texts = [
    "Theme",
    'Pick the app\'s color scheme. "System" tracks your OS setting.',
    "Always light",
    "Always dark",
    "Follow OS preference",
    "Default backend",
    "Which agent powers new chats.",
    "Notifications",
    "Let price alerts and wallet watchers fire a ZudoZudevu desktop banner when they trigger.",
    "Desktop notifications",
    "Master switch for automation banners.",
    "Automations",
    "Launch at login",
    "Start ZudoZudevu in the system tray when you log in, so scheduled automations keep running after a reboot.",
    "Keep agents running in the background",
    "Telegram",
    "Drive the agent from Telegram. It runs automatically whenever a client is linked \u2014 no toggle. Only linked " +
      "clients can message it, and conversations show up in your sessions list (switch with /sessions).",
    "Bot token",
    "Connected clients",
    "No one is linked yet. Link your Telegram below \u2014 only linked clients can message the bot.",
    "Only linked clients can talk to the bot. Linking binds your permanent Telegram ID via a one-time code \u2014 " +
      "usernames shown are labels only, so renaming can't lock you out or let someone impersonate you. Code expires in 10 min.",
  ];
  for (const text of texts) await expect(view.getByText(text, { exact: true }), text).toHaveCount(1);
});

test("a theme is applied at once, then saved with the rest of the record", async ({ page, native }) => {
  defaults(native);
  await openSettings(page, native);
  const radios = page.getByRole("radiogroup", { name: "Theme" });
  await expect(radios.getByRole("radio", { name: "Dark" })).toBeChecked();
  await expect(page.getByText('Pick the app\'s color scheme. "System" tracks your OS setting.')).toBeVisible();
  const save = native.hold("save_settings");
  await radios.getByRole("radio", { name: "Light" }).click();
  // Applied before the save has answered.
  await expect.poll(() => isDark(page)).toBe(false);
  expect((await native.waitFor("save_settings")).args.settings).toEqual({ ...SETTINGS, theme: "light" });
  save.resolve({ ...SETTINGS, theme: "light" });
  await expect.poll(() => isDark(page)).toBe(false);
});

test("System then Dark stops following the OS", async ({ page, native }) => {
  defaults(native);
  await page.emulateMedia({ colorScheme: "dark" });
  await openSettings(page, native);
  const radios = page.getByRole("radiogroup", { name: "Theme" });
  await radios.getByRole("radio", { name: "System" }).click();
  await page.emulateMedia({ colorScheme: "light" });
  await expect.poll(() => isDark(page)).toBe(false);
  await radios.getByRole("radio", { name: "Dark" }).click();
  await expect.poll(() => isDark(page)).toBe(true);
  await page.emulateMedia({ colorScheme: "light" });
  await page.emulateMedia({ colorScheme: "dark" });
  await page.emulateMedia({ colorScheme: "light" });
  await page.waitForTimeout(200);
  expect(await isDark(page)).toBe(true);
});

test("a failed save keeps the value on screen and says so", async ({ page, native }) => {
  defaults(native);
  native.fail("save_settings", "write settings.json: Permission denied");
  await openSettings(page, native);
  await page.getByLabel("Desktop notifications").click();
  await expect(notice(page, "Couldn't save that setting")).toContainText("write settings.json: Permission denied");
  await expect(page.getByLabel("Desktop notifications")).not.toBeChecked();
  expect(lastSaved(native)).toEqual({ ...SETTINGS, notificationsEnabled: false });
});

test("settings that fail to load fall back, and a change saves the fallback record", async ({ page, native }) => {
  defaults(native);
  native.fail("load_settings", "settings.json malformed");
  await openSettings(page, native);
  await expect(page.getByRole("radio", { name: "Dark" })).toBeChecked();
  await expect(page.getByLabel("Desktop notifications")).toBeChecked();
  await page.getByRole("combobox", { name: "Default backend" }).click();
  await page.getByRole("option", { name: "ChatGPT (Codex)" }).click();
  await expect
    .poll(() => lastSaved(native))
    .toEqual({ theme: "dark", backend: "codex", telemetryOptIn: false, notificationsEnabled: true, experimental: {} });
});

test("default backend and the signed-in back-ends", async ({ page, native }) => {
  defaults(native);
  await openSettings(page, native);
  await expect(page.getByRole("combobox", { name: "Default backend" })).toHaveText("Claude");
  await page.getByRole("combobox", { name: "Default backend" }).click();
  await page.getByRole("option", { name: "ChatGPT (Codex)" }).click();
  await expect.poll(() => lastSaved(native)).toEqual({ ...SETTINGS, backend: "codex" });

  await expect(page.getByTestId("signed-in-claude")).toHaveText(/Signed in to Claude\s*Sign out/);
  await expect(page.getByTestId("signed-in-codex")).toHaveText(/Signed in to ChatGPT \(Codex\)\s*Sign out/);
  await page.getByTestId("signed-in-codex").getByRole("button", { name: "Sign out" }).click();
  expect((await native.waitFor("logout_backend")).args).toEqual({ name: "codex" });
  await expect(page.getByTestId("signed-in-codex")).toHaveCount(0);
  await expect(page.getByTestId("signed-in-claude")).toBeVisible();
});

test("launch at login and keep-awake, with their failure texts", async ({ page, native }) => {
  defaults(native);
  native.on("set_launch_at_login", null).on("set_keep_awake", null);
  await openSettings(page, native);
  const launch = page.getByLabel("Launch at login");
  const awake = page.getByLabel("Keep agents running in the background");

  await launch.click();
  expect((await native.waitFor("set_launch_at_login")).args).toEqual({ enabled: true });
  await expect(launch).toBeChecked();
  native.fail("set_launch_at_login", "autostart: Permission denied (cancel)");
  await launch.click();
  await expect(notice(page, "autostart: Permission denied (cancel)")).toBeVisible();
  await expect(launch).toBeChecked();

  await awake.click();
  expect((await native.waitFor("set_keep_awake")).args).toEqual({ enabled: true });
  await expect(awake).toBeChecked();
  native.fail("set_keep_awake", "Request dismissed: Cancelled by the user");
  await awake.click();
  await expect(notice(page, "Cancelled")).toBeVisible();
  await expect(awake).toBeChecked();
  native.fail("set_keep_awake", 42);
  await awake.click();
  await expect(notice(page, "Couldn't change setting")).toBeVisible();

  // While the switch is in flight it cannot be pressed again.
  const held = native.hold("set_keep_awake");
  await awake.click();
  await expect(awake).toBeDisabled();
  held.resolve(null);
  await expect(awake).not.toBeChecked();
  await expect(awake).toBeEnabled();
});

test("launch at login that cannot be read is disabled", async ({ page, native }) => {
  defaults(native);
  native.fail("get_launch_at_login", "no");
  await openSettings(page, native);
  await expect(page.getByLabel("Launch at login")).toBeDisabled();
  await expect(page.getByLabel("Keep agents running in the background")).toBeEnabled();
});

test.describe("Telegram", () => {
  test("the token is saved into the configuration as stored now, and only when it changed", async ({ page, native }) => {
    let stored = telegram({ allowedUsername: "@ann" });
    defaults(native, () => stored);
    native.on("save_telegram_config", (a: { config: typeof stored }) => {
      stored = a.config;
      return null;
    });
    await openSettings(page, native);
    const field = page.getByLabel("Bot token");
    await expect(field).toHaveAttribute("type", "password");
    await expect(field).toHaveValue("123:abc");

    // Unchanged: nothing is written.
    await field.focus();
    await field.blur();
    await expect.poll(() => native.callsOf("get_telegram_config").length).toBe(2);
    expect(native.callsOf("save_telegram_config")).toHaveLength(0);

    // Meanwhile the bot links a second client and uses up the one-shot rule.
    stored = telegram({ allowedClients: [CLIENT, NAMELESS] });
    await field.fill("999:new");
    await field.blur();
    const saved = await native.waitFor("save_telegram_config");
    expect(saved.args.config).toEqual(telegram({ botToken: "999:new", allowedClients: [CLIENT, NAMELESS] }));
    await expect(page.getByTestId("client")).toHaveText([/Ann \(@ann\)/, /Telegram user/]);
  });

  test("a failed token save says so and keeps the typed token", async ({ page, native }) => {
    defaults(native);
    native.fail("save_telegram_config", "rename telegram.json: No space left on device");
    await openSettings(page, native);
    const field = page.getByLabel("Bot token");
    await field.fill("555:x");
    await field.blur();
    await expect(notice(page, "Couldn't save Telegram settings")).toContainText("rename telegram.json: No space left on device");
    await expect(field).toHaveValue("555:x");
  });

  test("Test: connected, rejected, failed", async ({ page, native }) => {
    defaults(native);
    await openSettings(page, native);
    const button = page.getByRole("button", { name: "Test", exact: true });
    const held = native.hold("telegram_test_token");
    await page.getByLabel("Bot token").fill("777:typed");
    await button.click();
    expect((await native.waitFor("telegram_test_token")).args).toEqual({ token: "777:typed" });
    await expect(page.getByRole("button", { name: "Testing…" })).toBeDisabled();
    held.resolve({ ok: true, username: "zz_bot", botId: 1, error: null });
    await expect(notice(page, "Connected to @zz_bot")).toBeVisible();

    native.on("telegram_test_token", { ok: true, username: null, botId: null, error: null });
    await button.click();
    await expect(notice(page, "Connected to bot")).toBeVisible();

    native.on("telegram_test_token", { ok: false, username: null, botId: null, error: "Unauthorized" });
    await button.click();
    await expect(notice(page, "Token rejected")).toContainText("Unauthorized");

    native.fail("telegram_test_token", "build client: out of memory");
    await button.click();
    await expect(notice(page, "Test failed")).toContainText("build client: out of memory");
  });

  test("an empty token disables Test and Link Telegram", async ({ page, native }) => {
    defaults(native, () => telegram({ botToken: "", allowedClients: [] }));
    await openSettings(page, native);
    await expect(page.getByRole("button", { name: "Test", exact: true })).toBeDisabled();
    await expect(page.getByRole("button", { name: "Link Telegram" })).toBeDisabled();
    await expect(page.getByTestId("no-clients")).toHaveText(
      "No one is linked yet. Link your Telegram below — only linked clients can message the bot.",
    );
    await page.getByLabel("Bot token").fill("1:a");
    await expect(page.getByRole("button", { name: "Link Telegram" })).toBeEnabled();
  });

  test("pairing with a deep link closes on telegram-paired and shows the new client", async ({ page, native }) => {
    let stored = telegram({ allowedClients: [] });
    defaults(native, () => stored);
    const link = "https://t.me/zz_bot?start=0123456789abcdef0123456789abcdef";
    const pairing = native.hold("telegram_start_pairing");
    await openSettings(page, native);
    await page.getByRole("button", { name: "Link Telegram" }).click();
    await expect(page.getByRole("button", { name: "Generating…" })).toBeDisabled();
    pairing.resolve({ code: "0123456789abcdef0123456789abcdef", botUsername: "zz_bot", deepLink: link, expiresInSecs: 600 });
    const panel = page.getByTestId("pairing-panel");
    await expect(panel).toContainText("Open in Telegram and press Start to link:");
    await expect(panel.locator("strong")).toHaveText("Start");
    await expect(panel).toContainText("Listening… this closes automatically once you press Start.");
    await panel.getByRole("button", { name: link }).click();
    expect((await native.waitFor("plugin:opener|open_url")).args).toEqual({ url: link });

    stored = telegram({ allowedClients: [CLIENT] });
    await native.emit("telegram-paired", { id: 5511 });
    await expect(panel).toHaveCount(0);
    await expect(page.getByTestId("client")).toHaveText([/Ann \(@ann\)/]);
  });

  test("pairing without a deep link shows the /start instruction; a failure says why", async ({ page, native }) => {
    defaults(native);
    native.on("telegram_start_pairing", { code: "c0ffee", botUsername: null, deepLink: null, expiresInSecs: 600 });
    await openSettings(page, native);
    await page.getByRole("button", { name: "Link Telegram" }).click();
    await expect(page.getByTestId("pairing-panel")).toHaveText("Send /start c0ffee to your bot to link.");

    native.fail("telegram_start_pairing", "Add a bot token first.");
    await page.getByRole("button", { name: "Link Telegram" }).click();
    await expect(notice(page, "Add a bot token first.")).toBeVisible();
    native.fail("telegram_start_pairing", null);
    await page.getByRole("button", { name: "Link Telegram" }).click();
    await expect(notice(page, "Couldn't start pairing")).toBeVisible();
  });

  test("pairing waits for the token save that is on its way", async ({ page, native }) => {
    defaults(native, () => telegram({ botToken: "" }));
    const save = native.hold("save_telegram_config");
    native.on("telegram_start_pairing", { code: "c1", botUsername: null, deepLink: null, expiresInSecs: 600 });
    await openSettings(page, native);
    await page.getByLabel("Bot token").fill("42:fresh");
    await page.getByRole("button", { name: "Link Telegram" }).click();
    await native.waitFor("save_telegram_config");
    await page.waitForTimeout(200);
    expect(native.callsOf("telegram_start_pairing")).toHaveLength(0);
    save.resolve(null);
    await expect(page.getByTestId("pairing-panel")).toContainText("/start c1");
  });

  test("telegram-paired without a panel only reloads the configuration", async ({ page, native }) => {
    defaults(native);
    await openSettings(page, native);
    // Shown once the view's own read answered, so that read is counted.
    await expect(page.getByTestId("telegram-section")).toBeVisible();
    const before = native.callsOf("get_telegram_config").length;
    await native.emit("telegram-paired", null);
    await expect.poll(() => native.callsOf("get_telegram_config").length).toBe(before + 1);
    await expect(page.getByTestId("pairing-panel")).toHaveCount(0);
  });

  test("Revoke replaces the configuration; the last one leaves the empty line", async ({ page, native }) => {
    defaults(native, () => telegram({ allowedClients: [CLIENT, NAMELESS] }));
    native.on("telegram_revoke_client", (a: { id: number }) =>
      telegram({ allowedClients: [CLIENT, NAMELESS].filter((c) => c.id !== a.id) }),
    );
    await openSettings(page, native);
    await page.getByTestId("client").filter({ hasText: "Telegram user" }).getByRole("button", { name: "Revoke" }).click();
    expect((await native.waitFor("telegram_revoke_client")).args).toEqual({ id: 77 });
    await expect(page.getByTestId("client")).toHaveCount(1);
    native.on("telegram_revoke_client", () => telegram({ allowedClients: [] }));
    await page.getByRole("button", { name: "Revoke" }).click();
    await expect(page.getByTestId("no-clients")).toBeVisible();

    native.fail("telegram_revoke_client", undefined);
    native.on("get_telegram_config", telegram());
    await native.emit("telegram-paired");
    await page.getByRole("button", { name: "Revoke" }).click();
    await expect(notice(page, "Couldn't revoke client")).toBeVisible();
  });
});

test.describe("notification permission", () => {
  test("on Linux the shell answers; Allow asks it; no System Settings button", async ({ page, native }) => {
    defaults(native);
    native.on("plugin:notification|is_permission_granted", false);
    await openSettings(page, native);
    const warning = page.getByTestId("permission-warning");
    await expect(warning).toContainText("The system hasn't granted permission — banners won't show until you allow them.");
    await expect(warning.getByRole("button", { name: "System Settings" })).toHaveCount(0);
    await expect(page.getByText("Automations only run while this computer is awake.", { exact: false })).toBeVisible();

    // Notifications off hides the warning.
    await page.getByLabel("Desktop notifications").click();
    await expect(warning).toHaveCount(0);
    await page.getByLabel("Desktop notifications").click();
    await warning.getByRole("button", { name: "Allow" }).click();
    await native.waitFor("plugin:notification|request_permission");
    await expect(warning).toHaveCount(0);
  });

  test("granted by the shell shows no warning", async ({ page, native }) => {
    defaults(native);
    await openSettings(page, native);
    await expect(page.getByLabel("Desktop notifications")).toBeChecked();
    await page.waitForTimeout(200);
    await expect(page.getByTestId("permission-warning")).toHaveCount(0);
  });

  test.describe("on a Mac", () => {
    test.beforeEach(async ({ page }) => {
      await page.addInitScript(() => {
        Object.defineProperty(Navigator.prototype, "platform", { get: () => "MacIntel" });
        (window as any).__asked = 0;
        (window as any).Notification = {
          permission: "denied",
          requestPermission: async () => {
            (window as any).__asked++;
            return "denied";
          },
        };
      });
    });

    test("the page's own state decides, with the Mac texts and System Settings", async ({ page, native }) => {
      defaults(native);
      await openSettings(page, native);
      const warning = page.getByTestId("permission-warning");
      await expect(warning).toContainText("macOS hasn't granted permission — banners won't show until you allow them.");
      await expect(
        page.getByText("Automations only run while your Mac is awake. Keep it awake so they keep firing with the lid closed."),
      ).toBeVisible();
      await expect(page.getByText("On battery, macOS still sleeps.", { exact: false })).toBeVisible();
      await warning.getByRole("button", { name: "System Settings" }).click();
      expect((await native.waitFor("plugin:opener|open_url")).args).toEqual({
        url: "x-apple.systempreferences:com.apple.preference.notifications",
      });
      await warning.getByRole("button", { name: "Allow" }).click();
      await expect.poll(() => page.evaluate(() => (window as any).__asked)).toBe(1);
      await expect(warning).toBeVisible();
      expect(native.callsOf("plugin:notification|is_permission_granted")).toHaveLength(0);
    });
  });
});

test("a settings or Telegram file that cannot be read is named, also once a save was refused", async ({ page, native }) => {
  const settingsFault = "settings.json malformed: unknown variant `blue`, expected one of `light`, `dark`, `system`";
  const telegramFault = 'telegram.json malformed: invalid type: string "7", expected i64';
  defaults(native, () => telegram({ botToken: "", allowedClients: [] }));
  native.on("get_settings_fault", null).on("get_telegram_fault", telegramFault);
  await openSettings(page, native);
  const section = page.getByTestId("telegram-section");
  await expect(section.getByRole("alert")).toContainText("The Telegram file could not be read, so the bot is off.");
  await expect(page.getByTestId("telegram-fault")).toHaveText(telegramFault);
  await expect(section.getByRole("alert")).toContainText("~/.zudozudevu/telegram.json");
  await expect(page.getByTestId("settings-fault")).toHaveCount(0);

  // settings.json went bad while the view was open: the refused save asks again.
  native.on("get_settings_fault", settingsFault).fail("save_settings", settingsFault);
  await page.getByRole("radiogroup", { name: "Theme" }).getByRole("radio", { name: "Light" }).click();
  await expect(notice(page, "Couldn't save that setting")).toBeVisible();
  await expect(page.getByTestId("settings-fault")).toHaveText(settingsFault);
  await expect(page.getByRole("alert").filter({ hasText: "The settings file could not be read" })).toContainText(
    "~/.zudozudevu/settings.json",
  );
  await shots(page, "settings-fault");
});
