// Figures for the catalogues, printed rather than asserted: the time from a
// 500-entry listing reaching the page to the first screen of tiles laid out.
// Also the size of the page's main script, which must stay under 600 KB with
// every view left to a chunk loaded on demand.
import { test, expect, acknowledge, type FakeNative } from "./harness";
import type { Page } from "@playwright/test";
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const DIST = join(dirname(fileURLToPath(import.meta.url)), "..", "dist");

declare global {
  interface Window {
    __catalogT0?: number;
  }
}

const COUNT = 500;

async function firstScreen(page: Page, native: FakeNative, cmd: string, nav: string, tileSelector: string, list: unknown[]) {
  const held = native.hold(cmd);
  await acknowledge(page);
  await page.goto("/");
  await expect(page.getByTestId("shell")).toBeVisible();
  await page.getByRole("button", { name: nav, exact: true }).click();
  await native.waitFor(cmd);
  // The clock starts when the answer reaches the page.
  await page.evaluate((n) => {
    const receive = window.__zz_receive!;
    window.__zz_receive = (m: any) => {
      if (Array.isArray(m?.value) && m.value.length === n) window.__catalogT0 = performance.now();
      return receive(m);
    };
  }, COUNT);
  // The clock stops when the first tiles are in the document and laid out.
  const painted = page.evaluate(
    (sel) =>
      new Promise<number>((resolve) => {
        const mo = new MutationObserver(() => {
          const el = document.querySelector(sel) as HTMLElement | null;
          if (!el) return;
          mo.disconnect();
          void document.body.offsetHeight;
          resolve(performance.now());
        });
        mo.observe(document.body, { childList: true, subtree: true });
      }),
    tileSelector,
  );
  held.resolve(list);
  const t1 = await painted;
  const t0 = await page.evaluate(() => window.__catalogT0!);
  return Math.round(t1 - t0);
}

test("the main script stays small and each view is a chunk of its own", () => {
  const html = readFileSync(join(DIST, "index.html"), "utf8");
  const src = /<script type="module"[^>]*src="\/(assets\/index-[^"]+\.js)"/.exec(html)?.[1];
  expect(src).toBeTruthy();
  const main = readFileSync(join(DIST, src!), "utf8");
  const bytes = Buffer.byteLength(main);
  console.log(`[bench] page main script: ${(bytes / 1024).toFixed(1)} KB (limit 600 KB)`);
  expect(bytes).toBeLessThan(600 * 1024);
  const assets = readdirSync(join(DIST, "assets"));
  for (const [view, text] of [
    ["SkillsView", "No skills match this filter."],
    ["ArtifactsView", "No artifacts match this filter."],
    ["WalletsView", "Create a new wallet or import an existing one."],
  ]) {
    const chunk = assets.find((f) => f.startsWith(`${view}-`) && f.endsWith(".js"));
    expect(chunk, view).toBeTruthy();
    expect(main, `${view} loaded on demand`).toContain(`./${chunk}`);
    expect(main.includes(text), `${view}'s text in the main script`).toBe(false);
  }
});

test.describe("catalogue benchmarks", () => {
  test.setTimeout(120_000);
  test.describe.configure({ mode: "serial" });

  test("500 skills", async ({ page, native }) => {
    const skills = Array.from({ length: COUNT }, (_, i) => ({
      name: `zudozudevu-skill-${i}`,
      label: "",
      summary: `Summary of skill ${i}`,
      description: `Skill number ${i}`,
      body: "# Skill",
      skillDir: `/skills/${i}`,
      source: i % 3 === 0 ? "template" : "core",
      siblings: [],
    }));
    const ms = await firstScreen(page, native, "list_skills", "Skills", "[data-skill]", skills);
    console.log(`[bench] skills catalogue, ${COUNT} skills: firstScreenMs=${ms} (target: under 200)`);
  });

  test("500 artifacts", async ({ page, native }) => {
    native.on("read_artifact_cover", () => {
      throw "no cover";
    });
    const artifacts = Array.from({ length: COUNT }, (_, i) => ({
      name: `artifact-${i}`,
      title: `Artifact ${i}`,
      description: `Dashboard number ${i}`,
      source: i % 2 ? "user" : "corvane",
    }));
    const ms = await firstScreen(page, native, "list_artifacts", "Artifacts", "[data-slug]", artifacts);
    console.log(`[bench] artifacts catalogue, ${COUNT} artifacts: firstScreenMs=${ms} (target: under 200)`);
  });
});
