import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import type { Plugin } from "vite";

// Pins the first paint to the boot splash's colours before any script or
// stylesheet has loaded (no white flash). Injected after CSS processing so the
// rule reaches the document exactly as written.
const FIRST_PAINT =
  "<style>html, body { margin: 0; padding: 0; background: #08060f; color: #e7e7ea; color-scheme: dark; }</style>";

function firstPaint(): Plugin {
  return {
    name: "first-paint",
    transformIndexHtml: {
      order: "post",
      handler: (html) => html.replace("<!--first-paint-->", FIRST_PAINT),
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), firstPaint()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Every asset stays a file of its own: the native asset table serves files,
    // and inlined data URLs would only bloat the main script.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 600,
  },
  // The highlighting worker loads its grammars as chunks of their own, which
  // needs a module worker (a classic one would carry every grammar at once).
  worker: { format: "es" },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    // A limit for a test that hangs, not a pace: on a loaded machine importing a
    // grammar or rendering a flow takes seconds, and a test ending early costs nothing.
    testTimeout: 30_000,
  },
});
