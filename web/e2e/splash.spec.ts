import { test, expect } from "./harness";

test("first screen is the boot splash on the night background", async ({ page, native }) => {
  void native;
  await page.goto("/");
  const splash = page.getByTestId("boot-splash");
  await expect(splash).toBeVisible();
  await expect(splash.getByRole("heading", { name: "ZudoZudevu" })).toBeVisible();
  const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  expect(bg).toBe("rgb(8, 6, 15)");
  expect(await page.title()).toBe("ZudoZudevu");
});
