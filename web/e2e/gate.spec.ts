import { test, expect, acknowledge, never } from "./harness";

const NOT_FOUND =
  "Corvane CLI not found. The app bundle's `cv` sidecar should be on PATH automatically — try reinstalling the app from the DMG.";

test.describe("start-up gate", () => {
  test("CLI check failing shows the startup issue and onboarding, and sends no instructions", async ({ page, native }) => {
    await acknowledge(page);
    native.fail("check_corvane_cli", "not found");
    await page.goto("/");
    await expect(page.getByText("Startup issue")).toBeVisible();
    await expect(page.getByText(NOT_FOUND)).toBeVisible();
    await expect(page.getByTestId("onboarding")).toBeVisible();
    await expect(page.getByTestId("onboarding-flow")).not.toHaveAttribute("data-step", "loading");
    expect(native.callsOf("set_project_instructions")).toHaveLength(0);
    // The probes ran beside the check; onboarding takes their answers instead of asking again.
    for (const cmd of ["list_backends", "check_corvane_auth", "consent_version"]) {
      expect(native.callsOf(cmd), cmd).toHaveLength(1);
    }
  });

  test("the probes run beside the CLI check, and the onboarding start-up opens asks nothing again", async ({ page, native }) => {
    const cli = native.hold("check_corvane_cli");
    await page.goto("/");
    for (const cmd of ["list_backends", "check_corvane_auth", "get_app_cwd", "consent_version"]) {
      await expect.poll(() => native.callsOf(cmd).length, cmd).toBe(1);
    }
    await expect(page.getByTestId("boot-message")).toHaveText("Checking Corvane CLI…");
    cli.resolve({ version: "1.0.0", path: "/usr/bin/corvane" });
    // Not acknowledged yet: onboarding, from the answers start-up already has.
    await expect(page.getByTestId("onboarding-flow")).toHaveAttribute("data-step", "splash");
    for (const cmd of ["list_backends", "check_corvane_auth", "consent_version"]) {
      expect(native.callsOf(cmd), cmd).toHaveLength(1);
    }
    // Sent without waiting for an answer: the page may show its step before the call arrives.
    await expect.poll(() => native.callsOf("set_project_instructions").length).toBe(1);
  });

  test("a CLI check that yields nothing counts as missing", async ({ page, native }) => {
    native.on("check_corvane_cli", null);
    await page.goto("/");
    await expect(page.getByText(NOT_FOUND)).toBeVisible();
    await expect(page.getByTestId("onboarding")).toBeVisible();
  });

  test("probes that never answer time out after 12 s and the late answer is not used", async ({ page, native }) => {
    await acknowledge(page);
    await page.clock.install({ time: new Date("2030-01-01T10:00:00") });
    await page.clock.pauseAt(new Date("2030-01-01T10:00:01"));
    const held = native.hold("list_backends");
    await page.goto("/");
    await expect(page.getByTestId("boot-message")).toHaveText("Loading…");
    await page.clock.runFor(11_900);
    await expect(page.getByTestId("boot-splash")).toBeVisible();
    await page.clock.runFor(200);
    await page.clock.resume(); // notices animate on real timers
    await expect(page.getByText("Startup timed out — continuing to setup.")).toBeVisible();
    await expect(page.getByTestId("onboarding")).toBeVisible();
    held.resolve([{ id: "claude", label: "Claude", version: "2.0.0", authed: true }]);
    await page.waitForTimeout(300);
    await expect(page.getByTestId("onboarding")).toBeVisible();
    expect(native.callsOf("set_project_instructions")).toHaveLength(0);
  });

  test("everything ready and acknowledged opens the shell and sends the agent instructions", async ({ page, native }) => {
    await acknowledge(page);
    await page.goto("/");
    await expect(page.getByTestId("shell")).toBeVisible();
    const sent = await native.waitFor("set_project_instructions");  // sent without awaiting an answer
    expect(sent.args.prompt).toMatch(/^You are running inside the ZudoZudevu desktop app\./);
    expect(sent.args.prompt.split("\n\n")).toHaveLength(9);
    // The gate opened with permission already granted: nothing is requested.
    await expect.poll(() => native.callsOf("plugin:notification|is_permission_granted").length).toBe(1);
    expect(native.callsOf("plugin:notification|request_permission")).toHaveLength(0);
    await expect(page.getByTestId("new-chat")).toHaveAttribute("data-backend", "claude");
  });

  test("opening the gate asks for notifications when not granted", async ({ page, native }) => {
    await acknowledge(page);
    native.on("plugin:notification|is_permission_granted", false);
    await page.goto("/");
    await expect(page.getByTestId("shell")).toBeVisible();
    await expect.poll(() => native.callsOf("plugin:notification|request_permission").length).toBe(1);
  });

  const cases: Array<[string, Record<string, unknown>, string | null]> = [
    ["Claude signed out, Codex ready: codex", { claudeAuthed: false, codexAuthed: true }, "codex"],
    ["both ready: claude", { claudeAuthed: true, codexAuthed: true }, "claude"],
    ["only Claude ready: claude", { claudeAuthed: true, codexAuthed: false }, "claude"],
  ];
  for (const [name, f, want] of cases) {
    test(`back-end preference at start — ${name}`, async ({ page, native }) => {
      await acknowledge(page);
      native.on("list_backends", [
        { id: "claude", label: "Claude", version: "2.0.1", authed: f.claudeAuthed },
        { id: "codex", label: "ChatGPT", version: "0.50.0", authed: f.codexAuthed },
      ]);
      await page.goto("/");
      await expect(page.getByTestId("new-chat")).toHaveAttribute("data-backend", want!);
      await expect(page.getByTestId("chat-view")).toHaveAttribute("data-backend", want!);
      // The stored default is not touched by the start-up preference.
      expect(native.callsOf("save_settings")).toHaveLength(0);
    });
  }

  test("with only Codex ready, a new chat from the sidebar uses Codex and becomes the default", async ({ page, native }) => {
    await acknowledge(page);
    native.on("list_backends", [
      { id: "claude", label: "Claude", version: null, authed: false },
      { id: "codex", label: "ChatGPT", version: "0.50.0", authed: true },
    ]);
    await page.goto("/");
    await page.getByTestId("new-chat").click();
    const saved = await native.waitFor("save_settings");
    expect(saved.args.settings).toMatchObject({ backend: "codex", theme: "dark" });
    await expect(page.getByTestId("chat-view")).toHaveAttribute("data-backend", "codex");
  });

  test("an acknowledgement of an earlier consent version does not count", async ({ page, native }) => {
    await acknowledge(page, "1.4");
    native.on("consent_version", "1.5");
    await page.goto("/");
    await expect(page.getByTestId("onboarding")).toBeVisible();
  });

  test("signed-out account leads to onboarding", async ({ page, native }) => {
    await acknowledge(page);
    native.on("check_corvane_auth", false);
    await page.goto("/");
    await expect(page.getByTestId("onboarding")).toBeVisible();
  });

  test("a failing working-directory probe still opens the shell", async ({ page, native }) => {
    await acknowledge(page);
    native.fail("get_app_cwd", "HOME not set");
    await page.goto("/");
    await expect(page.getByTestId("shell")).toBeVisible();
  });

  test("signing out of the account from the sidebar shows onboarding at once", async ({ page, native }) => {
    await acknowledge(page);
    native.on("run_corvane", never);
    await page.goto("/");
    await page.getByTestId("account-row").click();
    await page.getByRole("menuitem", { name: "Sign out" }).click();
    await expect(page.getByTestId("onboarding")).toBeVisible();
    // The page leaves without waiting for the sign-out's answer, so the call may still be on its way.
    await expect.poll(() => native.callsOf("run_corvane")[0]?.args).toEqual({ args: ["logout"] });
    // This onboarding asks afresh: start-up's answers are long out of date.
    await expect.poll(() => native.callsOf("check_corvane_auth").length).toBe(2);
    await expect.poll(() => native.callsOf("list_backends").length).toBe(2);
  });
});
