// The skills view against the fake native side: the catalogue's tabs, search
// and empty states, a skill's detail with its files, and the hero carousel.
import { test, expect, acknowledge } from "./harness";
import type { Page } from "@playwright/test";

const skill = (name: string, source: string, extra: Record<string, unknown> = {}) => ({
  name,
  label: name,
  summary: "",
  description: `About ${name}`,
  body: `# ${name}\n\nBody of ${name}.`,
  skillDir: `/home/u/.zudozudevu/.agents/skills/${name}`,
  source,
  siblings: [],
  ...extra,
});

const MONEY = skill("zudozudevu-money", "core", {
  label: "Money",
  summary: "Send, receive and swap",
  body: "# Money\n\nSee [transfers](TRANSFER.md), [the site](https://example.com/docs) and [hosts](/etc/hosts).",
  siblings: [
    { filename: "TRANSFER.md", contents: "# Transfers\n\nRead [limits](./LIMITS.md) first." },
    { filename: "LIMITS.md", contents: "# Limits\n\nNone." },
  ],
});
const SKILLS = [
  MONEY,
  skill("zudozudevu-orient", "core", { label: "" }),
  skill("zudozudevu-template-watch-wallet", "template", { label: "" }),
  skill("zudozudevu-template-price-alerts", "template", { description: "Ping me on moves" }),
];

async function openSkills(page: Page) {
  await acknowledge(page);
  await page.goto("/");
  await expect(page.getByTestId("shell")).toBeVisible();
  await page.getByRole("button", { name: "Skills", exact: true }).click();
  await expect(page.getByTestId("skills-view")).toBeVisible();
}

const tab = (page: Page, name: RegExp) => page.getByRole("tab", { name });
// Whole screens on a shared, often loaded machine.
test.describe.configure({ timeout: 90_000 });

const tiles = (page: Page) => page.locator("[data-skill]").evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.skill));

test.describe("skills view", () => {
  test("tabs, counts, search and the empty states", async ({ page, native }) => {
    native.on("list_skills", SKILLS);
    await openSkills(page);
    await expect(tab(page, /By Corvane\s*2/)).toHaveAttribute("aria-selected", "true");
    await expect(tab(page, /Templates\s*2/)).toBeVisible();
    await expect(tab(page, /Yours\s*0/)).toBeVisible();
    await expect(page.getByText("Maintained by Corvane — these update with the app.", { exact: false })).toBeVisible();
    expect(await tiles(page)).toEqual(["zudozudevu-money", "zudozudevu-orient"]);
    // A tile without a label is titled from its name; the summary falls back to the description.
    await expect(page.locator('[data-skill="zudozudevu-orient"]')).toContainText("Orient");
    await expect(page.locator('[data-skill="zudozudevu-orient"]')).toContainText("About zudozudevu-orient");
    await expect(page.locator('[data-skill="zudozudevu-money"] [data-mark]')).toHaveAttribute("data-mark", "added");

    const search = page.getByPlaceholder("Search skills…");
    await search.fill("  PING ");
    await expect(page.getByText("No skills match this filter.")).toBeVisible();
    await tab(page, /Templates/).click();
    // The search serves every tab; counts stay those of the whole buckets.
    expect(await tiles(page)).toEqual(["zudozudevu-template-price-alerts"]);
    await expect(tab(page, /Templates\s*2/)).toBeVisible();
    await expect(page.locator("[data-mark]")).toHaveAttribute("data-mark", "add");
    await search.fill("");
    await expect(page.locator('[data-skill="zudozudevu-template-watch-wallet"]')).toContainText("Watch Wallet");

    await tab(page, /Yours/).click();
    await page.getByRole("button", { name: /Build your own skill/ }).click();
    const turn = await native.waitFor("start_chat_turn");
    expect(turn.args.prompt).toMatch(/^Use the zudozudevu-build skill \(AUTHORING-SKILLS.md sibling\) to capture a new skill/);
  });

  test("a search that matches nothing among the user's skills", async ({ page, native }) => {
    native.on("list_skills", [...SKILLS, skill("mine", "user")]);
    await openSkills(page);
    await tab(page, /Yours\s*1/).click();
    expect(await tiles(page)).toEqual(["mine"]);
    await page.getByPlaceholder("Search skills…").fill("zzz");
    await expect(page.getByText("No skills match this filter.")).toBeVisible();
    await expect(page.getByText("Build your own skill")).toHaveCount(0);
  });

  test("the try button sends the try prompt without opening the detail", async ({ page, native }) => {
    native.on("list_skills", SKILLS);
    await openSkills(page);
    await page.getByRole("button", { name: "Try Money" }).focus();
    await page.keyboard.press("Enter");
    const turn = await native.waitFor("start_chat_turn");
    expect(turn.args.prompt).toBe(
      "Use the zudozudevu-money skill. About zudozudevu-money — show me what it can do with my actual data. Keep the output tight per the OUTPUT RULES.",
    );
  });

  test("a detail shows its files with rewritten links and copies its path", async ({ page, native, context }) => {
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    native.on("list_skills", SKILLS);
    await openSkills(page);
    await page.locator('[data-skill="zudozudevu-money"]').click();
    await expect(page.getByTestId("header-title")).toContainText("money");
    const detail = page.getByTestId("skill-detail");
    const file = page.getByTestId("skill-file");
    await expect(detail.locator("header h1")).toHaveText("Money");
    await expect(detail.getByRole("button", { name: "SKILL.md" })).toHaveAttribute("aria-pressed", "true");
    // A relative file link is bold text; web and absolute links stay links.
    await expect(file.locator("strong", { hasText: "transfers" })).toBeVisible();
    await expect(file.getByRole("link", { name: "transfers" })).toHaveCount(0);
    await expect(file.getByRole("link", { name: "the site" })).toHaveAttribute("href", "https://example.com/docs");
    await expect(file.getByRole("link", { name: "hosts" })).toHaveAttribute("href", "/etc/hosts");

    await detail.getByRole("button", { name: "LIMITS.md" }).click();
    await expect(file.getByRole("heading", { name: "Limits" })).toBeVisible();
    await detail.getByRole("button", { name: "TRANSFER.md" }).click();
    await expect(file.locator("strong", { hasText: "limits" })).toBeVisible();

    await page.getByTitle("Copy path").click();
    await expect(page.getByText("copied", { exact: true })).toBeVisible();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(MONEY.skillDir);
    await expect(page.getByText("copied", { exact: true })).toBeHidden({ timeout: 3000 });

    // Another skill starts on its SKILL.md and, without siblings, shows no file buttons.
    await page.getByRole("button", { name: "Back", exact: true }).click();
    await page.locator('[data-skill="zudozudevu-orient"]').click();
    await expect(detail.locator("header h1")).toHaveText("Orient");
    await expect(detail.getByRole("button", { name: "SKILL.md" })).toHaveCount(0);
    await page.getByRole("button", { name: "Back", exact: true }).click();
    await page.locator('[data-skill="zudozudevu-money"]').click();
    await expect(detail.getByRole("button", { name: "SKILL.md" })).toHaveAttribute("aria-pressed", "true");
  });

  test("a detail whose skill has gone shows the catalogue", async ({ page, native }) => {
    native.on("list_skills", [...SKILLS, skill("mine", "user")]);
    await openSkills(page);
    await tab(page, /Yours/).click();
    await page.locator('[data-skill="mine"]').click();
    await expect(page.getByTestId("skill-detail")).toBeVisible();
    // Away and back to the same entry: the view loads the list again, and the skill is no longer in it.
    native.on("list_skills", SKILLS);
    await page.getByRole("button", { name: "Wallets", exact: true }).click();
    await expect(page.getByTestId("skill-detail")).toHaveCount(0);
    await page.getByRole("button", { name: "Back", exact: true }).click();
    await expect(page.getByTestId("header-title")).toContainText("mine");
    await expect(tab(page, /By Corvane\s*2/)).toBeVisible();
    await expect(page.getByTestId("skill-detail")).toHaveCount(0);
  });

  test("placeholders while loading, then only the error when the list fails", async ({ page, native }) => {
    const held = native.hold("list_skills");
    await openSkills(page);
    await expect(page.getByTestId("skill-placeholders")).toBeVisible();
    held.reject("skills folder unreadable");
    await expect(page.getByRole("alert")).toHaveText("skills folder unreadable");
    await expect(page.getByRole("tab")).toHaveCount(0);
    await expect(page.getByTestId("catalog-hero")).toHaveCount(0);
  });

  test("the carousel stays where the user moved it", async ({ page, native }) => {
    // It turns on the motion clock, which stands still for someone who asked for less motion.
    await page.emulateMedia({ reducedMotion: "no-preference" });
    await page.clock.install();
    native.on("list_skills", SKILLS);
    await openSkills(page);
    const hero = page.getByTestId("catalog-hero");
    await expect(hero).toContainText("Walk me through ZudoZudevu");
    await page.clock.runFor(6100);
    await expect(hero).toContainText("Watch a whale on Solana");
    await page.getByRole("button", { name: "Next example" }).click();
    await expect(hero).toContainText("Create your own skill");
    await page.clock.runFor(20_000);
    await expect(hero).toContainText("Create your own skill");
    await page.getByRole("button", { name: "Example 1" }).click();
    await expect(hero).toContainText("Walk me through ZudoZudevu");
    await page.getByRole("button", { name: "Previous example" }).click();
    await expect(hero).toHaveAttribute("data-index", "2");
    await hero.getByRole("button", { name: "Create Skill" }).click();
    const turn = await native.waitFor("start_chat_turn");
    expect(turn.args.prompt).toMatch(/^Use the zudozudevu-build skill — specifically the AUTHORING-SKILLS.md sibling/);
  });
});
