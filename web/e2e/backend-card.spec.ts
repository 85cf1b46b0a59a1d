import type { Page } from "@playwright/test";
import { test, expect, acknowledge } from "./harness";

const backends = (codex: [string | null, boolean]) => [
  { id: "claude", label: "Claude", version: "2.0.1", authed: true },
  { id: "codex", label: "ChatGPT", version: codex[0], authed: codex[1] },
];

async function newCodexChat(page: Page) {
  await acknowledge(page);
  await page.goto("/");
  await page.getByRole("button", { name: "Choose backend" }).click();
  await page.getByRole("menuitem", { name: "New chat with ChatGPT" }).click();
  await expect(page.getByTestId("chat-view")).toHaveAttribute("data-backend", "codex");
  return page.getByTestId("backend-card");
}

test.describe("back-end card in place of the composer", () => {
  test("signed out: offers the ready back-end, and signing in brings the composer", async ({ page, native }) => {
    native.on("list_backends", backends(["0.50.0", false]));
    const card = await newCodexChat(page);
    await expect(card).toContainText("This chat runs on your ChatGPT account — sign in to start, or sign up if you don't have one.");
    await expect(card).toContainText("Claude is signed in and ready.");
    await card.getByRole("button", { name: "Use Claude" }).click();
    await expect(page.getByTestId("chat-view")).toHaveAttribute("data-backend", "claude");
    await expect(page.getByTestId("backend-card")).toHaveCount(0);

    await page.getByRole("button", { name: "Choose backend" }).click();
    await page.getByRole("menuitem", { name: "New chat with ChatGPT" }).click();
    native.hold("signin_backend");
    await page.getByTestId("backend-card").getByRole("button", { name: "Sign in" }).click();
    await expect(page.getByRole("heading", { name: "Sign in to ChatGPT" })).toBeVisible();
    await expect.poll(() => native.callsOf("signin_backend").map((c) => c.args)).toEqual([{ name: "codex" }]);
    native.on("list_backends", backends(["0.50.0", true]));
    await native.emit("signin-event", { backend: "codex", kind: "done", line: "" });
    await expect(page.getByTestId("signin-dialog")).toHaveCount(0);
    await expect(page.getByTestId("backend-card")).toHaveCount(0);
    await expect(page.getByTestId("chat-view")).toHaveAttribute("data-backend", "codex");
  });

  test("not installed: install failures are shown, success re-probes", async ({ page, native }) => {
    native.on("list_backends", backends([null, false]));
    const card = await newCodexChat(page);
    await expect(card).toContainText("This chat is using ChatGPT, but it isn't installed yet.");
    native.fail("install_backend", { code: 2 });
    await card.getByRole("button", { name: "Install ChatGPT" }).click();
    await expect(page.getByText("Failed to install ChatGPT")).toBeVisible();
    // The card, unlike the onboarding row, opens no page.
    expect(native.callsOf("plugin:opener|open_url")).toHaveLength(0);

    let finish!: () => void;
    native.on("install_backend", () => new Promise<null>((r) => (finish = () => r(null))));
    await card.getByRole("button", { name: "Install ChatGPT" }).click();
    await expect(card.getByRole("button", { name: "Installing" })).toBeDisabled();
    native.on("list_backends", backends(["0.50.0", false]));
    finish();
    await expect(page.getByText("ChatGPT installed")).toBeVisible();
    await expect(card).toContainText("This chat runs on your ChatGPT account");
    expect(native.callsOf("install_backend").map((c) => c.args)).toEqual([{ name: "codex" }, { name: "codex" }]);
  });
});
