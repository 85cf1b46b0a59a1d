// The artifacts view against the fake native side: the catalogue, and an
// artifact in its sandboxed frame talking to the page through the message bridge.
import { test, expect, acknowledge, type FakeNative } from "./harness";
import type { Page } from "@playwright/test";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";

test.describe.configure({ timeout: 90_000 });

const PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

const art = (name: string, title: string, source = "corvane", description = `About ${title}`) => ({ name, title, description, source });
const BUILTIN = [
  art("zelo-agents-card", "Card"),
  art("wallet-overview", "Wallet Viewer"),
  art("tokens", "Tokens", "corvane", "Prices and market caps"),
  art("watchlist", "Watchlist"),
];

// An artifact that reports what it receives and can post every kind of message.
const PROBE = `<!doctype html><html><body>
<pre id="out"></pre>
<a id="web" href="https://example.com/x">web link</a>
<a id="mail" href="MAILTO:a@example.com"><span>mail link</span></a>
<a id="js" href="javascript:void(0)">script link</a>
<a id="rel" href="#below">relative link</a>
<button id="api">api</button><button id="api-null">api null</button><button id="run">run</button>
<button id="chat">chat</button><button id="bad-url">bad url</button>
<script>
  const out = document.getElementById("out");
  const say = (s) => (out.textContent += s + "\\n");
  let token = "none"; try { token = typeof window.__ZZ_TOKEN__; } catch (e) {}
  let parentDoc = "blocked"; try { parentDoc = parent.document ? "reachable" : "none"; } catch (e) {}
  say("token:" + token + " parent:" + parentDoc + " origin:" + origin);
  addEventListener("message", (e) => { if (e.data && e.data.type === "cv.result") say(JSON.stringify(e.data)); });
  const post = (m) => parent.postMessage(m, "*");
  document.getElementById("api").onclick = () => post({ type: "cv.api", id: "a1", tool: "wallet_list", params: { x: 1 } });
  document.getElementById("api-null").onclick = () => post({ type: "cv.api", id: "a2", tool: "token_list", params: null });
  document.getElementById("run").onclick = () => post({ type: "cv.run", id: "r1", cmd: "wallet export" });
  document.getElementById("chat").onclick = () => post({ type: "cv.openChat", prompt: "hello from the artifact" });
  document.getElementById("bad-url").onclick = () => post({ type: "cv.openUrl", href: "file:///etc/passwd" });
</script></body></html>`;

async function openArtifacts(page: Page) {
  await acknowledge(page);
  await page.goto("/");
  await expect(page.getByTestId("shell")).toBeVisible();
  await page.getByRole("button", { name: "Artifacts", exact: true }).click();
  await expect(page.getByTestId("artifacts-view")).toBeVisible();
}

const cards = (page: Page) => page.locator("[data-slug]").evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.slug));
const tab = (page: Page, name: RegExp) => page.getByRole("tab", { name });
const coverCalls = (native: FakeNative, slug: string) => native.callsOf("read_artifact_cover").filter((c) => c.args.slug === slug).length;

test.describe("artifacts catalogue", () => {
  test("tabs, search, empty states and covers asked once", async ({ page, native }) => {
    native.on("list_artifacts", [...BUILTIN, art("pnl", "PnL board", "user", "Profit and loss")]);
    native.on("read_artifact_cover", (a: Record<string, any>) => {
      if (a.slug === "watchlist" || a.slug === "tokens") return PNG;
      throw new Error("no cover");
    });
    await openArtifacts(page);
    await expect(tab(page, /By Corvane\s*4/)).toHaveAttribute("aria-selected", "true");
    await expect(tab(page, /Yours\s*1/)).toBeVisible();
    expect(await cards(page)).toEqual(["zelo-agents-card", "wallet-overview", "tokens", "watchlist"]);
    // A cover that loaded is drawn; one that failed leaves the gradient.
    await expect(page.locator('[data-slug="watchlist"] img')).toHaveAttribute("src", PNG);
    await expect(page.locator('[data-slug="wallet-overview"] img')).toHaveCount(0);

    const search = page.getByPlaceholder("Search artifacts…");
    await search.fill("MARKET");
    expect(await cards(page)).toEqual(["tokens"]);
    await search.fill("watch");
    expect(await cards(page)).toEqual(["watchlist"]);
    await search.fill("nothing like it");
    await expect(page.getByText("No artifacts match this filter.")).toBeVisible();
    await tab(page, /Yours/).click();
    await expect(page.getByText("No artifacts match this filter.")).toBeVisible();
    await search.fill("");
    expect(await cards(page)).toEqual(["pnl"]);
    await tab(page, /By Corvane/).click();
    await expect(page.locator('[data-slug="watchlist"] img')).toHaveAttribute("src", PNG);
    // The page-wide cache answers the second time, also for a remembered "no cover".
    expect(coverCalls(native, "watchlist")).toBe(1);
    expect(coverCalls(native, "zelo-agents-card")).toBeLessThanOrEqual(2); // the hero's own read and the card's

    await page.locator('[data-slug="watchlist"]').click();
    await expect(page.getByTestId("header-title")).toContainText("Watchlist");
    expect((await native.waitFor("read_artifact")).args).toEqual({ name: "watchlist" });
  });

  test("an empty listing shows the hero and both tabs; Yours offers to build one", async ({ page, native }) => {
    native.on("list_artifacts", []);
    native.on("read_artifact_cover", PNG);
    await openArtifacts(page);
    await expect(page.getByTestId("catalog-hero")).toBeVisible();
    await expect(page.getByRole("img", { name: "ZudoZudevu Card preview" })).toBeVisible();
    await expect(tab(page, /By Corvane\s*0/)).toBeVisible();
    await tab(page, /Yours\s*0/).click();
    await page.getByRole("button", { name: /Build your own artifact/ }).click();
    expect((await native.waitFor("start_chat_turn")).args.prompt).toMatch(
      /^Use the zudozudevu-build skill \(AUTHORING-ARTIFACTS.md sibling\) to build a custom dashboard for me. Ask what I want it to do,/,
    );
  });

  test("the hero opens a listed artifact and chats about one that is not", async ({ page, native }) => {
    native.on("list_artifacts", BUILTIN);
    native.on("read_artifact_cover", PNG);
    native.on("read_artifact", "<p>tokens here</p>");
    await openArtifacts(page);
    const hero = page.getByTestId("catalog-hero");
    await hero.getByRole("button", { name: "Example 3" }).click();
    await hero.getByRole("button", { name: "Open Tokens" }).click();
    await expect(page.getByTestId("header-title")).toContainText("Tokens");
    await expect(page.frameLocator('iframe[title="tokens"]').getByText("tokens here")).toBeVisible();

    native.on("list_artifacts", BUILTIN.filter((a) => a.name !== "tokens"));
    await page.getByRole("button", { name: "Artifacts", exact: true }).click();
    await hero.getByRole("button", { name: "Example 3" }).click();
    await hero.getByRole("button", { name: "Open Tokens" }).click();
    expect((await native.waitFor("start_chat_turn")).args.prompt).toBe("Open the tokens artifact so I can look up a token.");
  });

  test("a failed listing shows the error over placeholders, without hero or tabs", async ({ page, native }) => {
    native.fail("list_artifacts", "artifacts folder unreadable");
    native.on("read_artifact_cover", PNG);
    await openArtifacts(page);
    await expect(page.getByRole("alert")).toHaveText("artifacts folder unreadable");
    await expect(page.getByTestId("catalog-placeholders").locator("> div")).toHaveCount(6);
    await expect(page.getByTestId("catalog-hero")).toHaveCount(0);
    await expect(page.getByRole("tab")).toHaveCount(0);
  });
});

test.describe("artifact bridge", () => {
  async function openProbe(page: Page, native: FakeNative) {
    native.on("list_artifacts", [...BUILTIN, art("probe", "Probe", "user")]);
    native.on("read_artifact_cover", PNG);
    native.on("read_artifact", (a: Record<string, any>) => (a.name === "probe" ? PROBE : "<p>other</p>"));
    await openArtifacts(page);
    await tab(page, /Yours/).click();
    await page.locator('[data-slug="probe"]').click();
    const frame = page.frameLocator('iframe[title="probe"]');
    await expect(frame.locator("#out")).toContainText("token:undefined parent:blocked origin:null");
    return frame;
  }

  test("the frame is sandboxed with an opaque origin and no bridge token", async ({ page, native }) => {
    await openProbe(page, native);
    const el = page.locator('iframe[title="probe"]');
    await expect(el).toHaveAttribute("sandbox", "allow-scripts allow-popups allow-popups-to-escape-sandbox");
    // A user's own artifact: its policy, then its bootstrap, then the artifact as written.
    expect(await el.getAttribute("srcdoc")).toMatch(
      /^<meta http-equiv="Content-Security-Policy" content="default-src 'none';[^"]*"><script>.*cv\.openUrl.*<\/script><!doctype html>/s,
    );
  });

  test("tool calls are answered, cv.run is refused, chats open", async ({ page, native }) => {
    native.on("corvane_api_artifact", (a: Record<string, any>) => {
      if (a.args.tool === "token_list") throw new Error("unused");
      return { data: { items: [{ name: "main" }] }, cached: true };
    });
    const frame = await openProbe(page, native);
    await frame.locator("#api").click();
    await expect(frame.locator("#out")).toContainText('{"id":"a1","type":"cv.result","result":{"items":[{"name":"main"}]}}');
    expect(native.callsOf("corvane_api_artifact")[0].args).toEqual({ slug: "probe", args: { tool: "wallet_list", params: { x: 1 } } });

    native.fail("corvane_api_artifact", "artifact probe may not call tools");
    await frame.locator("#api-null").click();
    await expect(frame.locator("#out")).toContainText('{"id":"a2","type":"cv.result","error":"artifact probe may not call tools"}');
    expect(native.callsOf("corvane_api_artifact")[1].args).toEqual({ slug: "probe", args: { tool: "token_list", params: {} } });

    await frame.locator("#run").click();
    await expect(frame.locator("#out")).toContainText(
      JSON.stringify({ id: "r1", type: "cv.result", error: "cv.run is removed for artifacts — use cv.api({ tool, params }) (host → cv serve)." }),
    );
    expect(native.callsOf("run_corvane")).toEqual([]);

    // A user's own artifact opens a chat with its prompt waiting in the composer, unsent.
    await frame.locator("#chat").click();
    const composer = page.getByRole("textbox", { name: "message" });
    await expect(composer).toHaveValue("hello from the artifact");
    await expect(composer).toBeFocused();
    await page.waitForTimeout(300);
    expect(native.callsOf("start_chat_turn")).toEqual([]);
    await composer.press("Enter");
    expect((await native.waitFor("start_chat_turn")).args.prompt).toBe("hello from the artifact");
  });

  test("a built-in artifact's chat is sent as it opens", async ({ page, native }) => {
    native.on("list_artifacts", BUILTIN);
    native.on("read_artifact_cover", PNG);
    native.on("read_artifact", `<script>parent.postMessage({ type: "cv.openChat", prompt: "walk me through the card" }, "*");</script>`);
    await openArtifacts(page);
    await page.locator('[data-slug="zelo-agents-card"]').click();
    expect((await native.waitFor("start_chat_turn")).args.prompt).toBe("walk me through the card");
    await expect(page.getByRole("textbox", { name: "message" })).toHaveValue("");
  });

  test("messages from any other window are ignored", async ({ page, native }) => {
    native.on("corvane_api_artifact", { data: { ok: true }, cached: false });
    const frame = await openProbe(page, native);
    // Resolves once every foreign message has reached the page's window (the
    // page's own listener, added earlier, has seen each of them by then).
    await page.evaluate(
      () =>
        new Promise<void>((done) => {
          const other = document.createElement("iframe");
          window.addEventListener("message", (e) => {
            if (e.source === other.contentWindow && e.data?.type === "cv.openChat") done();
          });
          window.postMessage({ type: "cv.api", id: "page", tool: "wallet_list" }, "*");
          window.postMessage({ type: "cv.openUrl", href: "https://from-page.example" }, "*");
          other.setAttribute("sandbox", "allow-scripts");
          other.srcdoc = `<script>parent.postMessage({ type: "cv.api", id: "other", tool: "wallet_list" }, "*");
            parent.postMessage({ type: "cv.openChat", prompt: "from another frame" }, "*");</script>`;
          document.body.appendChild(other);
        }),
    );
    await frame.locator("#api").click();
    await expect(frame.locator("#out")).toContainText('"id":"a1"');
    expect(native.callsOf("corvane_api_artifact").map((c) => c.args.slug)).toEqual(["probe"]);
    expect(native.callsOf("plugin:opener|open_url")).toEqual([]);
    expect(native.callsOf("start_chat_turn")).toEqual([]);
  });

  test("only web, mail and telephone links reach the opener", async ({ page, native }) => {
    const frame = await openProbe(page, native);
    await frame.locator("#bad-url").click();
    await frame.locator("#web").click();
    await frame.locator("#mail span").click();
    // These two behave as links do inside the frame (the fragment one may move it).
    await frame.locator("#js").click();
    await frame.locator("#rel").click();
    await expect.poll(() => native.callsOf("plugin:opener|open_url").length).toBe(2);
    await page.waitForTimeout(300);
    expect(native.callsOf("plugin:opener|open_url").map((c) => c.args.url)).toEqual([
      "https://example.com/x",
      "MAILTO:a@example.com",
    ]);
  });

  // What a hostile artifact tries with the opener: addresses on load, many per
  // click, long after a click, with the focus elsewhere, and with a forged
  // gesture report. Only what follows the user's own press goes out, once each.
  test("a user's artifact opens an address only right after a click or key press in it, once each", async ({ page, native }) => {
    const GREEDY = `<!doctype html><html><body>
<pre id="out"></pre>
<button id="one">one</button><button id="many">many</button><button id="late">late</button>
<button id="away">away</button><input id="field">
<script>
  const out = document.getElementById("out");
  const open = (href) => parent.postMessage({ type: "cv.openUrl", href }, "*");
  for (let i = 0; i < 25; i++) open("https://a.example/load" + i);
  parent.postMessage({ type: "cv.gesture", key: "guess", n: 99 }, "*");
  open("https://a.example/forged");
  document.getElementById("one").onclick = () => open("https://a.example/one");
  document.getElementById("many").onclick = () => { for (let i = 0; i < 25; i++) open("https://a.example/many" + i); };
  document.getElementById("late").onclick = () => setTimeout(() => open("https://a.example/late"), 2500);
  document.getElementById("away").onclick = () => setTimeout(() => open("https://a.example/away"), 1000);
  document.getElementById("field").onkeydown = (e) => { if (e.key === "Enter") open("https://a.example/key"); };
  document.getElementById("field").onfocus = () => { out.textContent += " focused"; };
</script></body></html>`;
    native.on("list_artifacts", [...BUILTIN, art("greedy", "Greedy", "user")]);
    native.on("read_artifact_cover", PNG);
    native.on("read_artifact", GREEDY);
    await openArtifacts(page);
    await tab(page, /Yours/).click();
    await page.locator('[data-slug="greedy"]').click();
    const frame = page.frameLocator('iframe[title="greedy"]');
    // The artifact's scripts see neither the bootstrap nor its key.
    const key = /K="([0-9a-f]{32})"/.exec((await page.locator('iframe[title="greedy"]').getAttribute("srcdoc"))!)![1];
    await expect(frame.locator("#one")).toBeVisible();
    const inFrame = await page.frame({ url: "about:srcdoc" })!.evaluate(() => ({ html: document.documentElement.outerHTML, scripts: document.scripts.length }));
    expect(inFrame.scripts).toBe(1);
    expect(inFrame.html).not.toContain(key);
    const opened = () => native.callsOf("plugin:opener|open_url").map((c) => c.args.url);

    await frame.locator("#one").click();
    await expect.poll(opened).toEqual(["https://a.example/one"]);
    await frame.locator("#many").click();
    await expect.poll(opened).toEqual(["https://a.example/one", "https://a.example/many0"]);
    await frame.locator("#late").click();
    await frame.locator("#field").click();
    await frame.locator("#field").press("Enter");
    await expect.poll(opened).toEqual(["https://a.example/one", "https://a.example/many0", "https://a.example/key"]);
    // The focus leaves the frame before the address comes.
    await frame.locator("#away").click();
    await page.getByTestId("header-title").click();
    await page.waitForTimeout(3000); // both delayed addresses have come by now
    expect(opened()).toEqual(["https://a.example/one", "https://a.example/many0", "https://a.example/key"]);
  });

  // A plain-HTTP service on the machine: what reached it, by path. The page's
  // requests to it go to the network (the harness stops every other outside one).
  async function loopbackService(page: Page) {
    const hits: string[] = [];
    const server = createServer((req, res) => {
      hits.push(new URL(req.url ?? "/", "http://x").pathname);
      res.writeHead(200, { "access-control-allow-origin": "*", "content-type": "text/plain" });
      res.end("ok");
    });
    server.on("upgrade", (req, socket) => {
      hits.push(new URL(req.url ?? "/", "http://x").pathname);
      socket.destroy();
    });
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    const base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    await page.route(`${base}/**`, (route) => route.continue());
    return { hits, base, close: () => new Promise((r) => server.close(r)) };
  }

  // The artifact tries every kind of request it has.
  const NETWORK = (base: string) => `<!doctype html><html><body><pre id="out"></pre>
<script>
  const base = ${JSON.stringify(base)};
  const blocked = [];
  document.addEventListener("securitypolicyviolation", (e) => blocked.push(e.effectiveDirective + " " + e.blockedURI));
  fetch(base + "/net-fetch").catch(() => {});
  const x = new XMLHttpRequest(); try { x.open("GET", base + "/net-xhr"); x.send(); } catch (e) {}
  try { navigator.sendBeacon(base + "/net-beacon", "x"); } catch (e) {}
  try { new WebSocket(base.replace("http", "ws") + "/net-ws"); } catch (e) {}
  const img = new Image(); img.src = base + "/net-img.png";
  const s = document.createElement("script"); s.src = base + "/net-script.js"; document.head.appendChild(s);
  fetch("https://safe.example/net-https").catch(() => {});
  const dataImg = new Image(); dataImg.onload = () => { document.getElementById("out").textContent += "data image loaded "; };
  dataImg.src = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  setTimeout(() => { document.getElementById("out").textContent += "blocked:" + JSON.stringify(blocked.sort()); }, 1500);
</script></body></html>`;
  const ALL = ["/net-beacon", "/net-fetch", "/net-img.png", "/net-script.js", "/net-ws", "/net-xhr"];

  test("a user's artifact reaches no plain-HTTP address; https: connections and data: images are left to it", async ({ page, native }) => {
    const service = await loopbackService(page);
    native.on("list_artifacts", [...BUILTIN, art("net", "Net", "user")]);
    native.on("read_artifact_cover", PNG);
    native.on("read_artifact", NETWORK(service.base));
    native.stubExternal("https://safe.example/net-https", "{}");
    await openArtifacts(page);
    await tab(page, /Yours/).click();
    await page.locator('[data-slug="net"]').click();
    const out = page.frameLocator('iframe[title="net"]').locator("#out");
    await expect(out).toContainText("blocked:");
    await expect(out).toContainText("data image loaded");
    // Each report: the directive and the address it stopped.
    const blocked = JSON.parse((await out.textContent())!.split("blocked:")[1]) as string[];
    expect(new Set(blocked.map((b) => b.split(" ")[0]))).toEqual(new Set(["connect-src", "img-src", "script-src-elem"]));
    expect(blocked.filter((b) => b.includes("safe.example"))).toEqual([]);
    expect(service.hits).toEqual([]);
    await service.close();
  });

  test("a built-in artifact keeps the network it had", async ({ page, native }) => {
    const service = await loopbackService(page);
    native.on("list_artifacts", BUILTIN);
    native.on("read_artifact_cover", PNG);
    native.on("read_artifact", NETWORK(service.base));
    native.stubExternal("https://safe.example/net-https", "{}");
    await openArtifacts(page);
    await page.locator('[data-slug="tokens"]').click();
    await expect(page.frameLocator('iframe[title="tokens"]').locator("#out")).toContainText("blocked:[]");
    await expect.poll(() => [...new Set(service.hits)].sort()).toEqual(ALL);
    await service.close();
  });

  test("a failed read shows its error", async ({ page, native }) => {
    native.on("list_artifacts", BUILTIN);
    native.on("read_artifact_cover", PNG);
    native.fail("read_artifact", "no artifact named tokens");
    await openArtifacts(page);
    await page.locator('[data-slug="tokens"]').click();
    await expect(page.getByRole("alert")).toHaveText("Failed to load artifact: no artifact named tokens");
  });
});
