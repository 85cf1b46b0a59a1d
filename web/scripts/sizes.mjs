// Prints the sizes of the built page: the document, the main script, the
// stylesheet and every lazily loaded chunk (raw and gzip bytes).
import { readFileSync, readdirSync, statSync, existsSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";

const dist = join(dirname(fileURLToPath(import.meta.url)), "..", "dist");
if (!existsSync(join(dist, "index.html"))) {
  console.log("[sizes] no built page in web/dist (run `npm run build`)");
  process.exit(0);
}

const html = readFileSync(join(dist, "index.html"), "utf8");
const mainJs = html.match(/<script[^>]+src="\/(assets\/[^"]+\.js)"/)?.[1];
const mainCss = html.match(/<link[^>]+rel="stylesheet"[^>]+href="\/(assets\/[^"]+\.css)"/)?.[1];

const row = (label, rel) => {
  const bytes = readFileSync(join(dist, rel));
  return { label, file: rel, raw: bytes.length, gz: gzipSync(bytes).length };
};

const rows = [row("document", "index.html")];
if (mainJs) rows.push(row("main script", mainJs));
if (mainCss) rows.push(row("stylesheet", mainCss));
const assets = readdirSync(join(dist, "assets")).sort();
for (const f of assets) {
  const rel = `assets/${f}`;
  if (rel === mainJs || rel === mainCss) continue;
  if (f.endsWith(".js")) rows.push(row("lazy chunk", rel));
  else if (f.endsWith(".css")) rows.push(row("lazy stylesheet", rel));
}

const kb = (n) => (n / 1024).toFixed(1).padStart(8) + " KB";
console.log("[sizes] built page (raw, gzip):");
for (const r of rows) console.log(`[sizes] ${r.label.padEnd(15)} ${kb(r.raw)} ${kb(r.gz)}  ${r.file}`);
const other = assets.filter((f) => !f.endsWith(".js") && !f.endsWith(".css"));
const otherBytes = other.reduce((n, f) => n + statSync(join(dist, "assets", f)).size, 0);
console.log(`[sizes] other assets    ${kb(otherBytes)}  (${other.length} files)`);
const main = rows.find((r) => r.label === "main script");
if (main) console.log(`[sizes] main script ${main.raw} bytes (target: under 600 KB)`);
