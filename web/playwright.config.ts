import { defineConfig } from "@playwright/test";

// Debian's Chromium, never a downloaded browser; every test gets a fresh profile.
export default defineConfig({
  testDir: "e2e",
  fullyParallel: true,
  workers: process.env.CI ? 2 : 4,
  timeout: 30_000,
  expect: { timeout: 10_000 },
  // One more try on a slow or loaded machine; a test that needed it is listed as
  // flaky in the summary (and at the end of `make test`), so it is not hidden.
  retries: 1,
  reporter: [["list"]],
  use: {
    headless: true,
    viewport: { width: 1180, height: 800 },
    // Animations off: less work for a software-rendered browser, steadier screenshots.
    reducedMotion: "reduce",
    launchOptions: {
      executablePath: process.env.ZZ_CHROMIUM ?? "/usr/bin/chromium",
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    },
  },
});
