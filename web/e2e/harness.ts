// Runs the built page in Chromium against a fake native side that speaks the
// real wire: the page posts JSON strings to `webkit.messageHandlers.zz`, and the
// answers come back through `__zz_receive`, exactly as from the desktop shell.
import { test as base, expect, type Page } from "@playwright/test";
import { mkdirSync, readFileSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { join, dirname, extname } from "node:path";
import { fileURLToPath } from "node:url";

const DIST = join(dirname(fileURLToPath(import.meta.url)), "..", "dist");
const TOKEN = "e2e-token-7f3a";

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".webp": "image/webp",
};

// Same lookup order as the native asset table: exact, ".html", "/index.html",
// then the page document for anything else.
function lookup(pathname: string): string {
  let p = decodeURIComponent(pathname);
  if (p.length > 1 && p.endsWith("/")) p = p.slice(0, -1);
  if (p === "" || p === "/") p = "/index.html";
  for (const c of [p, `${p}.html`, `${p}/index.html`]) {
    const f = join(DIST, c);
    try {
      if (f.startsWith(DIST + "/") && statSync(f).isFile()) return f;
    } catch {
      /* no such entry */
    }
  }
  return join(DIST, "index.html");
}

/** Serves the built page on a loopback port, as the desktop shell serves its asset table. */
function serveDist(): Promise<{ server: Server; origin: string }> {
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://x");
    const file = lookup(url.pathname);
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as AddressInfo;
      resolve({ server, origin: `http://127.0.0.1:${port}` });
    }),
  );
}

export type Handler = (args: Record<string, any>) => unknown;

export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve(v: T): void;
  reject(e: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

/** Thrown from a handler (or given to `fail`) to make the command reject with that value. */
export class Reject {
  constructor(public error: unknown) {}
}

export const never = () => new Promise(() => {});

export interface Call {
  cmd: string;
  args: Record<string, any>;
}

/** The captcha provider's script, which only ever loads inside the captcha's own frame. */
export const CAPTCHA_API = "https://js.hcaptcha.com/1/api.js";

/**
 * A stand-in for the captcha provider's script. It records what the frame
 * asked of it (and what that frame could reach) in `window.__captchaStub`;
 * `mode` says how `execute` answers and can be changed from the test.
 */
export function captchaStub(mode: "token" | "never" | "reject" = "token"): string {
  return `(function () {
  var q = new URL(document.currentScript.src).searchParams;
  var s = window.__captchaStub = { mode: ${JSON.stringify(mode)}, host: q.get("host"), render: null, executes: 0, resets: 0,
    tokenInFrame: typeof window.__ZZ_TOKEN__ !== "undefined", parentReachable: false };
  try { s.parentReachable = !!parent.document; } catch (e) {}
  window.hcaptcha = {
    render: function (el, o) { s.render = { sitekey: o.sitekey, size: o.size, theme: o.theme }; return "w1"; },
    execute: function () {
      s.executes++;
      if (s.mode === "never") return new Promise(function () {});
      if (s.mode === "reject") return Promise.reject("challenge-closed");
      return Promise.resolve({ response: "captcha-token-" + s.executes, key: "k" });
    },
    reset: function () { s.resets++; }
  };
  window[q.get("onload")]();
})();`;
}

export class FakeNative {
  readonly calls: Call[] = [];
  readonly offOrigin: string[] = [];
  /** Outside addresses answered by the test itself (never by the network). */
  readonly stubbed: string[] = [];
  private external = new Map<string, { status: number; body: string }>([
    [CAPTCHA_API, { status: 200, body: captchaStub() }],
  ]);
  private handlers = new Map<string, Handler>();
  private waiters: Array<{ cmd: string; fn: (c: Call) => void }> = [];

  constructor(
    readonly page: Page,
    readonly origin: string,
    defaults: Record<string, Handler>,
  ) {
    for (const [k, v] of Object.entries(defaults)) this.handlers.set(k, v);
  }

  /** Answers `cmd` with a value (or a function of the arguments). */
  on(cmd: string, answer: unknown): this {
    this.handlers.set(cmd, typeof answer === "function" ? (answer as Handler) : () => answer);
    return this;
  }

  /** Makes `cmd` reject with this error value. */
  fail(cmd: string, error: unknown): this {
    this.handlers.set(cmd, () => {
      throw new Reject(error);
    });
    return this;
  }

  /** Holds every call of `cmd` open until the returned deferred is settled. */
  hold(cmd: string): Deferred {
    const d = deferred();
    this.handlers.set(cmd, () => d.promise);
    return d;
  }

  /** Answers an outside script address (origin and path, any query) with this body; null gives a 404. */
  stubExternal(url: string, body: string | null): this {
    this.external.set(url, body === null ? { status: 404, body: "" } : { status: 200, body });
    return this;
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  /** Resolves with the next call of `cmd` (or a past one when `past` is true and one exists). */
  waitFor(cmd: string, past = true): Promise<Call> {
    const seen = this.callsOf(cmd);
    if (past && seen.length) return Promise.resolve(seen[seen.length - 1]);
    return new Promise((resolve) => this.waiters.push({ cmd, fn: resolve }));
  }

  /** Pushes a native event into the page. */
  async emit(event: string, payload: unknown = null): Promise<void> {
    await this.page.evaluate(([e, p]) => window.__zz_receive!({ event: e as string, payload: p }), [event, payload]);
  }

  /** One step of a running download and install, as the updater reports it. */
  updaterProgress(step: { event: "Started"; data: { contentLength?: number } } | { event: "Progress"; data: { chunkLength: number } } | { event: "Finished" }): Promise<void> {
    return this.emit("updater-progress", step);
  }

  async attach(): Promise<void> {
    // Nothing may come from anywhere but the page's own origin.
    await this.page.route("**/*", async (route) => {
      const url = new URL(route.request().url());
      if (url.origin !== this.origin) {
        const stub = this.external.get(url.origin + url.pathname);
        if (stub) {
          this.stubbed.push(url.href);
          return route.fulfill({ status: stub.status, contentType: "text/javascript", body: stub.body });
        }
        this.offOrigin.push(url.href);
        return route.abort();
      }
      return route.fallback();
    });
    await this.page.exposeBinding("__zzNative", async (_source, raw: string) => {
      const msg = JSON.parse(raw) as { t: string; id: number; cmd: string; args: Record<string, any> };
      if (msg.t !== TOKEN) throw new Error(`bridge message without the launch token: ${raw}`);
      const call = { cmd: msg.cmd, args: msg.args };
      this.calls.push(call);
      for (const w of this.waiters.filter((w) => w.cmd === msg.cmd)) {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        w.fn(call);
      }
      if (process.env.ZZ_DEBUG) console.log("[fake native]", msg.id, msg.cmd, JSON.stringify(msg.args).slice(0, 80));
      const h = this.handlers.get(msg.cmd);
      if (!h) return { id: msg.id, ok: false, error: `fake native side has no answer for ${msg.cmd}` };
      try {
        const value = await h(msg.args);
        return { id: msg.id, ok: true, value: value ?? null };
      } catch (e) {
        return { id: msg.id, ok: false, error: e instanceof Reject ? e.error : String(e) };
      }
    });
    await this.page.addInitScript((token) => {
      // As in the desktop shell: the launch token exists in the top document only.
      if (window.top === window) (window as any).__ZZ_TOKEN__ = token;
      (window as any).webkit = {
        messageHandlers: {
          zz: {
            postMessage: (s: string) => {
              (window as any).__zzNative(s).then(
                (answer: unknown) => (window as any).__zz_receive?.(answer),
                () => {},
              );
            },
          },
        },
      };
    }, TOKEN);
  }
}

/** Commands answered as on a machine where everything is installed, signed in and acknowledged. */
export function readyDefaults(): Record<string, Handler> {
  return {
    check_corvane_cli: () => ({ version: "0.9.0", path: "/usr/local/bin/cv" }),
    list_backends: () => [
      { id: "claude", label: "Claude", version: "2.0.1", authed: true },
      { id: "codex", label: "ChatGPT", version: "0.50.0", authed: true },
    ],
    check_corvane_auth: () => true,
    get_app_cwd: () => "/home/u/.zudozudevu",
    consent_version: () => "1.5",
    set_project_instructions: () => null,
    load_settings: () => ({
      theme: "dark",
      backend: "claude",
      telemetryOptIn: false,
      notificationsEnabled: true,
      experimental: {},
    }),
    save_settings: (a) => a.settings,
    list_sessions: () => [],
    load_session: () => ({ events: [], start: 0, total: 0 }),
    // A turn runs until the test ends it with a chat-event.
    start_chat_turn: never,
    stop_chat_turn: () => null,
    corvane_user: () => ({ email: "user@example.com" }),
    run_corvane: () => "",
    logout_backend: () => null,
    "plugin:app|version": () => "1.1.30",
    "plugin:app|name": () => "ZudoZudevu",
    "plugin:opener|open_url": () => null,
    "plugin:webview|set_webview_zoom": () => null,
    "plugin:notification|is_permission_granted": () => true,
    "plugin:notification|request_permission": () => "granted",
    "plugin:window|start_dragging": () => null,
    "plugin:window|internal_toggle_maximize": () => null,
    // The updater finds nothing unless a test says otherwise; download_and_install
    // and restart are scripted by the tests that use them (progress: `updaterProgress`).
    "plugin:updater|check": () => null,
  };
}

export const CONSENT_KEY = "corvane-agents:disclaimers-ack-";

type Fixtures = { native: FakeNative };
type WorkerFixtures = { origin: string };

export const test = base.extend<Fixtures, WorkerFixtures>({
  origin: [
    async ({}, use) => {
      const { server, origin } = await serveDist();
      await use(origin);
      await new Promise((r) => server.close(r));
    },
    { scope: "worker" },
  ],
  baseURL: async ({ origin }, use) => use(origin),
  // Every page gets the fake native side, whether or not the test talks to it.
  native: [
    async ({ page, origin }, use) => {
      const native = new FakeNative(page, origin, readyDefaults());
      await native.attach();
      await use(native);
      expect(native.offOrigin, "the page fetched something from outside its own origin").toEqual([]);
    },
    { auto: true },
  ],
});

export { expect };

/** Acknowledges the consent version before the page loads. */
export async function acknowledge(page: Page, version = "1.5"): Promise<void> {
  await page.addInitScript((k) => localStorage.setItem(k, "yes"), CONSENT_KEY + version);
}

/** Where the pictures of what users see are kept for review (build/e2e), beside the native suite's. */
export const SHOTS = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "build", "e2e");

/** Pictures the page as it stands at both window sizes the views are checked at: `<name>-<w>x<h>.png`. */
export async function shots(page: Page, name: string): Promise<void> {
  mkdirSync(SHOTS, { recursive: true });
  for (const [width, height] of [
    [1180, 800],
    [720, 520],
  ]) {
    await page.setViewportSize({ width, height });
    await page.screenshot({ path: join(SHOTS, `${name}-${width}x${height}.png`) });
  }
}
