import type { Page } from "@playwright/test";
import { test, expect, acknowledge, CAPTCHA_API, Reject, type FakeNative } from "./harness";

const flow = (page: Page) => page.getByTestId("onboarding-flow");
const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });
const loginError = (page: Page) => page.getByTestId("login-error");

const backends = (claude: [string | null, boolean], codex: [string | null, boolean]) => [
  { id: "claude", label: "Claude", version: claude[0], authed: claude[1] },
  { id: "codex", label: "ChatGPT", version: codex[0], authed: codex[1] },
];

/** What the captcha stub inside the isolated frame saw. */
async function captchaStub(page: Page): Promise<any> {
  const frame = page.frames().find((f) => f.url().startsWith("data:"));
  return frame ? frame.evaluate(() => (window as any).__captchaStub ?? null) : null;
}
async function setCaptchaMode(page: Page, mode: string) {
  const frame = page.frames().find((f) => f.url().startsWith("data:"))!;
  await frame.evaluate((m) => ((window as any).__captchaStub.mode = m), mode);
}

/** A signed-out user who accepted the consent: onboarding opens on the sign-in step. */
async function atLogin(page: Page, native: FakeNative) {
  await acknowledge(page);
  native.on("check_corvane_auth", false).on("list_backends", backends(["2.0.1", false], [null, false]));
  await page.goto("/");
  await expect(flow(page)).toHaveAttribute("data-step", "login");
}

/**
 * Everything settled but the start-up probe failed: onboarding opens, finds the
 * account, the consent and a ready agent, and starts at the wallet step.
 */
async function atWallet(page: Page, native: FakeNative) {
  await acknowledge(page);
  native.fail("check_corvane_cli", "not found");
  await page.goto("/");
  await expect(flow(page)).toHaveAttribute("data-step", "wallet");
}

test.describe("onboarding", () => {
  test("consent: the last box records the acknowledgement once; Back and Next move between steps", async ({ page, native }) => {
    native.on("check_corvane_auth", false).on("record_consent_activation", null);
    await page.goto("/");
    await expect(page.getByText("How agents move value")).toBeVisible();
    await expect(page.getByTestId("progress")).toHaveCount(0);
    await button(page, "Get started").click();
    await expect(page.getByRole("heading", { name: "Before you continue" })).toBeVisible();
    await expect(page.locator("[data-testid=progress] [data-state=current]")).toHaveCount(1);

    const next = button(page, "Next");
    for (const id of ["consent-1", "consent-2", "consent-3", "consent-4"]) await page.getByTestId(id).check();
    await expect(next).toBeDisabled();
    expect(native.callsOf("record_consent_activation")).toHaveLength(0);
    // The terms links open in the system browser and leave the box alone.
    await page.getByRole("link", { name: "Terms of Use" }).click();
    await expect.poll(() => native.callsOf("plugin:opener|open_url").length).toBe(1);
    expect(native.callsOf("plugin:opener|open_url")[0].args.url).toMatch(/^https:\/\//);
    await expect(page.getByTestId("consent-terms")).not.toBeChecked();

    await page.getByTestId("consent-terms").check();
    await expect(next).toBeEnabled();
    await expect.poll(() => native.callsOf("record_consent_activation").length).toBe(1);
    expect(await page.evaluate(() => localStorage.getItem("corvane-agents:disclaimers-ack-1.5"))).toBe("yes");
    // Unticking removes nothing; ticking again records nothing more.
    await page.getByTestId("consent-2").uncheck();
    await expect(next).toBeDisabled();
    await page.getByTestId("consent-2").check();

    await button(page, "Back").click();
    await expect(flow(page)).toHaveAttribute("data-step", "splash");
    await button(page, "Get started").click();
    await next.click();
    await expect(page.getByRole("heading", { name: "Sign in to Corvane" })).toBeVisible();
    await button(page, "Back").click();
    await expect(flow(page)).toHaveAttribute("data-step", "consent");
    await expect(page.getByTestId("consent-4")).toBeChecked();
    expect(native.callsOf("record_consent_activation")).toHaveLength(1);

    // Signed in meanwhile from a terminal: Next follows what the first probe
    // found and does not ask for the account again.
    native.on("check_corvane_auth", true);
    const asked = native.callsOf("check_corvane_auth").length;
    await next.click();
    await expect(flow(page)).toHaveAttribute("data-step", "login");
    expect(native.callsOf("check_corvane_auth")).toHaveLength(asked);
  });

  test("sign-in: a bad address never reaches the captcha; code sent with its token; resend after 30 s; a wrong code, then on", async ({ page, native }) => {
    await page.clock.install();
    let verified = false;
    native
      .on("corvane_login_send", null)
      .on("corvane_login_verify", (a: Record<string, any>) => {
        if (a.code !== "123456") throw new Reject("invalid code");
        verified = true;
        return null;
      });
    await atLogin(page, native);
    native.on("check_corvane_auth", () => verified);
    const frame = page.getByTestId("captcha-frame");
    await expect(frame).toHaveAttribute("data-state", "ready");
    await expect(frame).toHaveAttribute("sandbox", "allow-scripts allow-same-origin");

    const email = page.getByLabel("Email");
    for (const bad of ["someone@example", "some one@example.com"]) {
      await email.fill(bad);
      await button(page, "Get sign-in code").click();
      await expect(loginError(page)).toHaveText("Enter a valid email address");
    }
    expect((await captchaStub(page)).executes).toBe(0);
    expect(native.callsOf("corvane_login_send")).toHaveLength(0);

    await email.fill("  first@example.com ");
    expect(await page.evaluate(() => localStorage.getItem("corvane-agents:last-email"))).toBe("  first@example.com ");
    await email.press("Enter");
    await expect(page.getByTestId("code-email")).toHaveText("first@example.com");
    expect(native.callsOf("corvane_login_send")[0].args).toEqual({ email: "first@example.com", captchaToken: "captcha-token-1" });
    // The provider's script ran in the isolated frame only, with our key, and could reach nothing of the page.
    const seen = await captchaStub(page);
    expect(seen).toMatchObject({
      host: "agents.corvane.com",
      render: { sitekey: "d1e9b3f0-5a2c-4c8e-b6d4-a0f1c3e5b7d9", size: "invisible", theme: "dark" },
      tokenInFrame: false,
      parentReachable: false,
    });
    expect(seen.resets).toBeGreaterThan(0);
    expect(native.stubbed.every((u) => u.startsWith(CAPTCHA_API))).toBe(true);

    // Another address can be sent at once, whatever the countdown says.
    await button(page, "Use a different email").click();
    await email.fill("second@example.com");
    await button(page, "Get sign-in code").click();
    await expect(page.getByTestId("code-email")).toHaveText("second@example.com");
    expect(native.callsOf("corvane_login_send")).toHaveLength(2);

    await expect(button(page, "Resend code in 30s")).toBeDisabled();
    await page.clock.runFor(29_000);
    await expect(button(page, "Resend code in 1s")).toBeDisabled();
    await page.clock.runFor(1_000);
    await button(page, "Resend code").click();
    await expect(button(page, "Resend code in 30s")).toBeDisabled();
    expect(native.callsOf("corvane_login_send")[2].args).toEqual({ email: "second@example.com", captchaToken: "captcha-token-3" });

    const code = page.getByTestId("code-input");
    await code.fill("111111"); // the sixth character verifies at once
    await expect(loginError(page)).toHaveText("invalid code");
    await expect(code).toHaveValue("");
    await code.fill("123456");
    await expect(flow(page)).toHaveAttribute("data-step", "harness");
    expect(native.callsOf("corvane_login_verify").at(-1)!.args).toEqual({ email: "second@example.com", code: "123456" });
  });

  test("sign-in failures: captcha time-out, code request refused, a session that does not stick", async ({ page, native }) => {
    await page.clock.install();
    native.on("corvane_login_verify", null);
    await atLogin(page, native);
    await expect(page.getByTestId("captcha-frame")).toHaveAttribute("data-state", "ready");
    await page.getByLabel("Email").fill("me@example.com");

    await setCaptchaMode(page, "never");
    await button(page, "Get sign-in code").click();
    await expect(button(page, "Sending…")).toBeDisabled();
    await page.clock.runFor(30_000);
    await expect(loginError(page)).toHaveText("captcha timed out — try again");
    expect(native.callsOf("corvane_login_send")).toHaveLength(0);

    await setCaptchaMode(page, "token");
    for (const [error, shown] of [
      [{ status: 500 }, "couldn't send the code"],
      ["login failed", "login failed"],
    ] as const) {
      native.fail("corvane_login_send", error);
      await button(page, "Get sign-in code").click();
      await expect(loginError(page)).toHaveText(shown);
      await expect(page.getByTestId("login-panel")).toHaveAttribute("data-stage", "email");
    }

    native.on("corvane_login_send", null);
    await button(page, "Get sign-in code").click();
    await page.getByTestId("code-input").fill("654321");
    await expect(loginError(page)).toHaveText("signed in, but the session didn't stick — try again");
    await expect(page.getByTestId("code-input")).toHaveValue("");
    // A resend refused without a message has its own text.
    await page.clock.runFor(30_000);
    native.fail("corvane_login_send", null);
    await button(page, "Resend code").click();
    await expect(loginError(page)).toHaveText("couldn't resend the code");
  });

  test("sign-in without a captcha widget asks to try again and sends nothing", async ({ page, native }) => {
    native.stubExternal(CAPTCHA_API, null);
    await atLogin(page, native);
    await page.getByLabel("Email").fill("me@example.com");
    await button(page, "Get sign-in code").click();
    await expect(loginError(page)).toHaveText("captcha not ready — try again");
    expect(native.callsOf("corvane_login_send")).toHaveLength(0);
  });

  test("agent step: row states, install failures, a sign-in dialog that follows only its back-end and cancels on close", async ({ page, native }) => {
    await acknowledge(page);
    native.on("list_backends", backends(["2.0.1", false], [null, false]));
    await page.goto("/");
    await expect(flow(page)).toHaveAttribute("data-step", "harness");
    const claude = page.getByTestId("agent-row-claude");
    const codex = page.getByTestId("agent-row-codex");
    await expect(claude.getByTestId("agent-status")).toHaveText("Sign in required");
    await expect(codex.getByTestId("agent-status")).toHaveText("Not installed");
    await expect(button(page, "Next")).toBeDisabled();

    // Installing: a failure without a message, one with, then success.
    native.fail("install_backend", { code: 1 });
    await codex.getByRole("button", { name: "Install" }).click();
    await expect(page.getByText("Failed to install ChatGPT")).toBeVisible();
    await expect.poll(() => native.callsOf("plugin:opener|open_url").length).toBe(1);
    expect(native.callsOf("plugin:opener|open_url")[0].args.url).toContain("codex");
    native.fail("install_backend", "checksum mismatch for codex");
    await codex.getByRole("button", { name: "Install" }).click();
    await expect(page.getByText("checksum mismatch for codex")).toBeVisible();
    native.on("install_backend", null).on("list_backends", backends(["2.0.1", false], ["0.50.0", true]));
    await codex.getByRole("button", { name: "Install" }).click();
    await expect(page.getByText("ChatGPT installed")).toBeVisible();
    await expect(codex.getByTestId("agent-status")).toHaveText("Connected");
    await expect(codex.getByRole("button")).toHaveCount(0);
    expect(native.callsOf("install_backend").map((c) => c.args)).toEqual(Array(3).fill({ name: "codex" }));

    // Sign in to Claude: events of the other back-end change nothing.
    native.hold("signin_backend");
    native.on("cancel_signin", null);
    await claude.getByRole("button", { name: "Sign in" }).click();
    const dialog = page.getByTestId("signin-dialog");
    await expect(dialog.getByRole("heading", { name: "Sign in to Claude" })).toBeVisible();
    await expect(dialog.getByTestId("signin-status")).toHaveText("Opening Claude in your browser");
    await native.waitFor("signin_backend");
    await native.emit("signin-event", { backend: "codex", kind: "url", line: "https://x" });
    await native.emit("signin-event", { backend: "codex", kind: "error", line: "" });
    await expect(dialog.getByTestId("signin-status")).toHaveText("Opening Claude in your browser");
    await native.emit("signin-event", { backend: "claude", kind: "url", line: "https://claude.ai/oauth" });
    await expect(dialog.getByTestId("signin-status")).toHaveText("Waiting for browser");

    // Closing while it waits cancels; the cancelled login's end is not acted on.
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await expect(dialog).toHaveCount(0);
    await expect.poll(() => native.callsOf("cancel_signin").map((c) => c.args)).toEqual([{ name: "claude" }]);
    const probes = native.callsOf("list_backends").length;
    await native.emit("signin-event", { backend: "claude", kind: "done", line: "" });
    await page.waitForTimeout(700);
    expect(native.callsOf("list_backends")).toHaveLength(probes);

    // Reopened: a fresh sign-in; an error, then Try again, then success.
    await claude.getByRole("button", { name: "Sign in" }).click();
    await expect.poll(() => native.callsOf("signin_backend").length).toBe(2);
    await native.emit("signin-event", { backend: "claude", kind: "error", line: "" });
    await expect(dialog.getByTestId("signin-status")).toHaveText("Sign-in didn't complete. Try again.");
    await expect(dialog.getByRole("button", { name: "Close" })).toBeVisible();
    await dialog.getByRole("button", { name: "Try again" }).click();
    await expect(dialog.getByTestId("signin-status")).toHaveText("Opening Claude in your browser");
    await expect.poll(() => native.callsOf("signin_backend").length).toBe(3);
    native.on("list_backends", backends(["2.0.1", true], ["0.50.0", true]));
    await native.emit("signin-event", { backend: "claude", kind: "done", line: "" });
    await expect(dialog.getByTestId("signin-status")).toHaveText("Signed in");
    await expect(dialog.getByRole("button")).toHaveCount(0);
    await expect(dialog).toHaveCount(0);
    await expect(claude.getByTestId("agent-status")).toHaveText("Connected");
    expect(native.callsOf("cancel_signin")).toHaveLength(1);
    await button(page, "Next").click();
    await expect(flow(page)).toHaveAttribute("data-step", "wallet");
  });

  test("wallet and funding: create a wallet, buy by card, copy the address, then Skip opens the shell", async ({ page, native, context }) => {
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    const evm = "0x" + "ab".repeat(20);
    const wallets: any[] = [];
    let checkout: unknown = { url: "https://checkout.corvane.com/s/abc" };
    let create: () => unknown = () => {
      throw new Reject({ code: 1 });
    };
    native.on("run_corvane", (a: Record<string, any>) => {
      const args: string[] = a.args;
      if (args.join(" ") === "--json wallet list") return JSON.stringify(wallets);
      if (args[1] === "wallet" && args[2] === "create") return create();
      if (args[1] === "buy") return JSON.stringify(checkout);
      throw new Reject(`unexpected ${args.join(" ")}`);
    });
    await atWallet(page, native);
    await expect(page.getByRole("heading", { name: "Set up a wallet" })).toBeVisible();
    await expect(button(page, "Continue")).toHaveCount(0);

    await button(page, "Create wallet").click();
    const dialog = page.getByTestId("new-wallet-dialog");
    await dialog.getByLabel("Name").fill(" main ");
    await dialog.getByRole("button", { name: "Create wallet" }).click();
    await expect(dialog.getByRole("alert")).toHaveText("Failed to create wallet");
    await expect(dialog.getByLabel("Name")).toHaveValue(" main ");

    // While it runs nothing closes it.
    let finish!: () => void;
    create = () =>
      new Promise((resolve) => {
        finish = () => {
          wallets.push({ name: "main", type: "hd", addresses: { ethereum: evm, base: evm, solana: "So1anaAddr" } });
          resolve(JSON.stringify(wallets[0]));
        };
      });
    await dialog.getByLabel("Name").press("Enter");
    await expect(dialog.getByRole("button", { name: "Generating your wallet…" })).toBeDisabled();
    await expect(dialog.getByRole("button", { name: "Cancel" })).toBeDisabled();
    await page.keyboard.press("Escape");
    await expect(dialog).toBeVisible();
    finish();
    await expect(page.getByText("Wallet created")).toBeVisible();
    await expect(dialog).toHaveCount(0);
    expect(native.callsOf("run_corvane").find((c) => c.args.args[2] === "create" && c.args.args.length === 5)!.args.args).toEqual(
      ["--json", "wallet", "create", "--name", "main"],
    );
    await expect(page.getByRole("heading", { name: "Wallet ready" })).toBeVisible();
    await expect(page.getByTestId("wallet-name")).toHaveText("main");

    await button(page, "Continue").click();
    await expect(flow(page)).toHaveAttribute("data-step", "fund");
    await button(page, "Back").click();
    await expect(flow(page)).toHaveAttribute("data-step", "wallet");
    await button(page, "Continue").click();

    await expect(page.getByRole("combobox", { name: "Wallet" })).toHaveText("main");
    await button(page, "Buy $50 USDC").click();
    await expect(page.getByText("Checkout opened")).toBeVisible();
    const buy = native.callsOf("run_corvane").find((c) => c.args.args[1] === "buy")!;
    expect(buy.args.args).toEqual(["--json", "buy", "--token", "USDC", "--chain", "solana", "--amount", "50", "--wallet", "main"]);
    expect(native.callsOf("plugin:opener|open_url").at(-1)!.args).toEqual({ url: "https://checkout.corvane.com/s/abc" });

    await page.getByRole("combobox", { name: "Asset" }).click();
    await page.getByRole("option", { name: "USDC · Base" }).click();
    await button(page, "$100").click();
    await button(page, "Copy Base address").click();
    await expect(page.getByText("Address copied")).toBeVisible();
    await expect(button(page, "Copied")).toBeVisible();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(evm);

    // A checkout address on any other host is refused and nothing opens.
    checkout = "https://checkout.corvane.com.evil.example/s/abc";
    const opened = native.callsOf("plugin:opener|open_url").length;
    await button(page, "Buy $100 USDC").click();
    await expect(page.getByText("Couldn't open checkout")).toBeVisible();
    expect(native.callsOf("plugin:opener|open_url")).toHaveLength(opened);

    await button(page, "Skip").click();
    await expect(page.getByTestId("shell")).toBeVisible();
  });

  test("Skip on the wallet step ends onboarding on the ready back-end", async ({ page, native }) => {
    native.on("list_backends", backends([null, false], ["0.50.0", true]));
    await atWallet(page, native);
    await button(page, "Skip").click();
    await expect(page.getByTestId("shell")).toBeVisible();
    await expect(page.getByTestId("new-chat")).toHaveAttribute("data-backend", "codex");
  });

  test("import wallet: detects the secret, lets the chain be changed, and keeps the secret out of notices and logs", async ({ page, native }) => {
    const logs: string[] = [];
    page.on("console", (m) => logs.push(m.text()));
    const key = "0x" + "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
    const words = "legal winner thank year wave sausage worth useful legal winner thank yellow";
    const wallets: any[] = [];
    let importing: (args: string[]) => unknown = () => {
      throw new Reject("key rejected by the CLI");
    };
    native.on("run_corvane", (a: Record<string, any>) => {
      const args: string[] = a.args;
      if (args.join(" ") === "--json wallet list") return JSON.stringify(wallets);
      if (args[0] === "wallet" && args[1] === "import") return importing(args);
      throw new Reject(`unexpected ${args.join(" ")}`);
    });
    await atWallet(page, native);
    await button(page, "Import wallet").click();
    const dialog = page.getByTestId("import-wallet-dialog");
    const secret = dialog.getByLabel("Seed phrase or private key");

    await dialog.getByRole("button", { name: "Import" }).click();
    await expect(dialog.getByRole("alert")).toHaveText("Paste a seed phrase or private key");

    await secret.fill(key);
    await expect(dialog.getByTestId("detected-secret")).toHaveText("Detected: Ethereum / EVM private key");
    const chain = dialog.getByRole("combobox", { name: "Chain" });
    await expect(chain).toHaveText("Ethereum");
    await chain.click();
    await page.getByRole("option", { name: "Base" }).click();
    await dialog.getByRole("button", { name: "Import" }).click();
    await expect(dialog.getByRole("alert")).toHaveText("key rejected by the CLI");
    const imports = () => native.callsOf("run_corvane").filter((c) => c.args.args[1] === "import");
    expect(imports()[0].args.args).toEqual(["wallet", "import", "--key", key, "--chain", "base"]);

    // Closed and reopened: nothing of the secret is left in the form.
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await expect(dialog).toHaveCount(0);
    await button(page, "Import wallet").click();
    await expect(secret).toHaveValue("");
    await expect(dialog.getByTestId("detected-secret")).toHaveCount(0);

    let finish!: () => void;
    importing = () =>
      new Promise((resolve) => {
        finish = () => {
          wallets.push({ name: "cold", type: "hd", addresses: { solana: "So1" } });
          resolve("Imported wallet cold\n");
        };
      });
    await dialog.getByLabel("Name").fill("cold");
    await secret.fill(`  ${words}\n`);
    await expect(dialog.getByTestId("detected-secret")).toHaveText("Detected: 12-word seed phrase");
    await expect(dialog.getByRole("combobox", { name: "Chain" })).toHaveCount(0);
    await dialog.getByRole("button", { name: "Import" }).click();
    await expect(dialog.getByRole("button", { name: "Importing" })).toBeDisabled();
    await page.keyboard.press("Escape");
    await expect(secret).toHaveValue(`  ${words}\n`);
    finish();
    await expect(page.getByText("Wallet imported")).toBeVisible();
    await expect(dialog).toHaveCount(0);
    expect(imports()[1].args.args).toEqual(["wallet", "import", "--name", "cold", "--mnemonic", words]);
    await expect(page.getByTestId("wallet-name")).toHaveText("cold");

    const notices = await page.locator("[data-sonner-toast]").allInnerTexts();
    for (const text of [...notices, ...logs]) {
      expect(text).not.toContain("sausage");
      expect(text).not.toContain(key.slice(2, 20));
    }
  });
});

test("at 720×520 the consent step shows its top and is done with the keyboard alone", async ({ page, native }) => {
  await page.setViewportSize({ width: 720, height: 520 });
  native.on("check_corvane_auth", false).on("record_consent_activation", null);
  await page.goto("/");
  await button(page, "Get started").click();
  const heading = page.getByRole("heading", { name: "Before you continue" });
  await expect(heading).toBeVisible();
  // The heading is on screen, not above the scroll area.
  expect((await heading.boundingBox())!.y).toBeGreaterThanOrEqual(0);
  await expect(heading).toBeInViewport();
  // Tab reaches every box (scrolling it into view), Space ticks it, and Next is reached the same way.
  for (const id of ["consent-1", "consent-2", "consent-3", "consent-4", "consent-terms"]) {
    const box = page.getByTestId(id);
    for (let i = 0; i < 6 && !(await box.evaluate((el) => el === document.activeElement)); i++) await page.keyboard.press("Tab");
    await expect(box).toBeFocused();
    await expect(box).toBeInViewport();
    await page.keyboard.press("Space");
    await expect(box).toBeChecked();
  }
  const next = button(page, "Next");
  for (let i = 0; i < 8 && !(await next.evaluate((el) => el === document.activeElement)); i++) await page.keyboard.press("Tab");
  await expect(next).toBeFocused();
  await page.keyboard.press("Enter");
  await expect(flow(page)).toHaveAttribute("data-step", "login");
  // Back at the consent step, Shift+Tab from the boxes brings the heading back into view.
  await button(page, "Back").focus();
  await page.keyboard.press("Enter");
  await expect(flow(page)).toHaveAttribute("data-step", "consent");
  await page.getByTestId("consent-1").focus();
  await page.keyboard.press("Shift+Tab");
  await expect(heading).toBeInViewport();
});
