import { test, expect, acknowledge } from "./harness";

test("first screen is the boot splash on the night background, and loads only the start-up files", async ({ page, native }) => {
  await acknowledge(page);
  native.hold("check_corvane_cli");
  const requested: string[] = [];
  page.on("request", (r) => requested.push(new URL(r.url()).pathname));
  await page.goto("/");
  const splash = page.getByTestId("boot-splash");
  await expect(splash).toBeVisible();
  await expect(splash.getByRole("heading", { name: "ZudoZudevu" })).toBeVisible();
  await expect(page.getByTestId("boot-message")).toHaveText("Checking Corvane CLI…");
  expect(await page.title()).toBe("ZudoZudevu");

  const shot = await page.screenshot({ clip: { x: 2, y: 2, width: 1, height: 1 } });
  const px = await page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const c = new OffscreenCanvas(1, 1);
    const ctx = c.getContext("2d")!;
    ctx.drawImage(img, 0, 0);
    return Array.from(ctx.getImageData(0, 0, 1, 1).data.slice(0, 3));
  }, shot.toString("base64"));
  expect(px).toEqual([8, 6, 15]);

  // No view chunk is fetched before a view is opened.
  const scripts = requested.filter((p) => p.endsWith(".js"));
  expect(scripts).toHaveLength(1);
  expect(requested.filter((p) => p.endsWith(".css"))).toHaveLength(1);
});

test("a first run fetches the onboarding while start-up still checks", async ({ page, native }) => {
  native.hold("check_corvane_cli");
  const requested: string[] = [];
  page.on("request", (r) => requested.push(new URL(r.url()).pathname));
  await page.goto("/");
  await expect(page.getByTestId("boot-message")).toHaveText("Checking Corvane CLI…");
  await expect.poll(() => requested.some((p) => /\/OnboardingFlow-[^/]*\.js$/.test(p))).toBe(true);
});
