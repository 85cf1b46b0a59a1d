// The artifacts view against the fake native side: the catalogue, and an
// artifact in its sandboxed frame talking to the page through the message bridge.
import { test, expect, acknowledge, type FakeNative } from "./harness";
import type { Page } from "@playwright/test";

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
    expect(await el.getAttribute("srcdoc")).toMatch(/^<script>.*cv\.openUrl.*<\/script><!doctype html>/s);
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

    await frame.locator("#chat").click();
    expect((await native.waitFor("start_chat_turn")).args.prompt).toBe("hello from the artifact");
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

  test("a failed read shows its error", async ({ page, native }) => {
    native.on("list_artifacts", BUILTIN);
    native.on("read_artifact_cover", PNG);
    native.fail("read_artifact", "no artifact named tokens");
    await openArtifacts(page);
    await page.locator('[data-slug="tokens"]').click();
    await expect(page.getByRole("alert")).toHaveText("Failed to load artifact: no artifact named tokens");
  });
});
