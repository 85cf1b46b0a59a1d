import { defineConfig } from "@playwright/test";

// Debian's Chromium, never a downloaded browser; every test gets a fresh profile.
export default defineConfig({
  testDir: "e2e",
  fullyParallel: true,
  workers: process.env.CI ? 2 : 4,
  // A bound for a test that hangs, not a pace: beside a CPU hog (`make stress`)
  // a long scripted test takes well over a minute, and one ending early costs nothing.
  timeout: 120_000,
  expect: { timeout: 10_000 },
  // No second try: a test that passes only sometimes is fixed at its cause
  // (`make stress` runs the suite under load to find such tests).
  retries: 0,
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
