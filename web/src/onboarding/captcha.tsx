// The account sign-in's invisible captcha. Its script comes from the captcha
// provider, so it runs only inside a sandboxed frame of its own: the frame's
// document is a data: address (an opaque origin, never the page's), it cannot
// navigate the window, and it talks to the page only by posting messages. The
// bridge's launch token exists only in the top document, so nothing in the
// frame can call native commands.
import { useCallback, useEffect, useRef, useState } from "react";

export const CAPTCHA_SITE_KEY = "d1e9b3f0-5a2c-4c8e-b6d4-a0f1c3e5b7d9";
/** The agent service the captcha tokens are for (it checks them). */
export const CAPTCHA_HOST = "agents.corvane.com";
export const CAPTCHA_SCRIPT = "https://js.hcaptcha.com/1/api.js";

export const CAPTCHA_NOT_READY = "captcha not ready — try again";
export const CAPTCHA_TIMED_OUT = "captcha timed out — try again";

/** The frame's whole document. It refuses to load the provider's script unless it really is cross-origin. */
export function captchaDocument(): string {
  const cfg = JSON.stringify({ key: CAPTCHA_SITE_KEY, host: CAPTCHA_HOST, script: CAPTCHA_SCRIPT });
  return `<!doctype html><html><head><meta charset="utf-8"><meta name="color-scheme" content="dark">
<style>html,body{margin:0;background:transparent;color-scheme:dark}</style></head><body><div id="c"></div><script>
(function () {
  var cfg = ${cfg.replace(/</g, "\\u003c")};
  function send(m) { m.zzCaptcha = true; parent.postMessage(m, "*"); }
  try { void parent.document; send({ type: "unavailable" }); return; } catch (e) { /* cross-origin: good */ }
  var widget = null;
  window.zzCaptchaLoaded = function () {
    widget = hcaptcha.render("c", {
      sitekey: cfg.key, size: "invisible", theme: "dark",
      "open-callback": function () { send({ type: "open" }); },
      "close-callback": function () { send({ type: "close" }); }
    });
    send({ type: "ready" });
  };
  window.addEventListener("message", function (e) {
    var m = e.data;
    if (e.source !== parent || !m || m.zzCaptcha !== true || widget === null) return;
    if (m.type === "execute") {
      Promise.resolve(hcaptcha.execute(widget, { async: true })).then(
        function (r) { send({ type: "token", id: m.id, token: r && r.response }); },
        function (err) { send({ type: "error", id: m.id, error: typeof err === "string" ? err : null }); });
    } else if (m.type === "reset") {
      try { hcaptcha.reset(widget); } catch (e) {}
    }
  });
  var s = document.createElement("script");
  s.async = true;
  s.src = cfg.script + "?render=explicit&recaptchacompat=off&onload=zzCaptchaLoaded&host=" + encodeURIComponent(cfg.host);
  document.head.appendChild(s);
})();
</script></body></html>`;
}

const FRAME_SRC = "data:text/html;charset=utf-8," + encodeURIComponent(captchaDocument());

interface FrameMessage {
  zzCaptcha: true;
  type: "ready" | "open" | "close" | "token" | "error" | "unavailable";
  id?: number;
  token?: unknown;
  error?: unknown;
}

export interface Captcha {
  /** The frame; render it once while the sign-in panel is shown. */
  frame: React.ReactNode;
  /** A fresh token, raced against `timeoutMs`; rejects with the texts above or the provider's error. */
  execute(timeoutMs: number): Promise<string>;
  reset(): void;
}

export function useCaptcha(): Captcha {
  const ref = useRef<HTMLIFrameElement>(null);
  const ready = useRef(false);
  const [state, setState] = useState<"loading" | "ready" | "unavailable">("loading");
  const [challenge, setChallenge] = useState(false);
  const waiting = useRef(new Map<number, { resolve(t: string): void; reject(e: unknown): void }>());
  const nextId = useRef(1);

  useEffect(() => {
    const onMessage = (e: MessageEvent) => {
      const win = ref.current?.contentWindow;
      const m = e.data as FrameMessage;
      if (!win || e.source !== win || !m || m.zzCaptcha !== true) return;
      if (m.type === "ready" || m.type === "unavailable") {
        ready.current = m.type === "ready";
        setState(m.type);
      }
      else if (m.type === "open") setChallenge(true);
      else if (m.type === "close") setChallenge(false);
      else if ((m.type === "token" || m.type === "error") && typeof m.id === "number") {
        const w = waiting.current.get(m.id);
        if (!w) return;
        waiting.current.delete(m.id);
        setChallenge(false);
        if (m.type === "token" && typeof m.token === "string" && m.token !== "") w.resolve(m.token);
        else w.reject(typeof m.error === "string" ? m.error : undefined);
      }
    };
    window.addEventListener("message", onMessage);
    const pending = waiting.current;
    return () => {
      window.removeEventListener("message", onMessage);
      pending.clear();
    };
  }, []);

  const post = (msg: Record<string, unknown>) =>
    ref.current?.contentWindow?.postMessage({ zzCaptcha: true, ...msg }, "*");

  const execute = useCallback((timeoutMs: number) => {
    if (!ready.current || !ref.current?.contentWindow) return Promise.reject(CAPTCHA_NOT_READY);
    const id = nextId.current++;
    return new Promise<string>((resolve, reject) => {
      const timer = setTimeout(() => {
        waiting.current.delete(id);
        setChallenge(false);
        reject(CAPTCHA_TIMED_OUT);
      }, timeoutMs);
      waiting.current.set(id, {
        resolve: (t) => (clearTimeout(timer), resolve(t)),
        reject: (e) => (clearTimeout(timer), reject(e)),
      });
      post({ type: "execute", id });
    });
  }, []);

  const reset = useCallback(() => {
    setChallenge(false);
    post({ type: "reset" });
  }, []);

  const frame = (
    <iframe
      ref={ref}
      title="Captcha"
      data-testid="captcha-frame"
      data-state={state}
      src={FRAME_SRC}
      // Scripts, and the provider's own frames keep their origin; no top
      // navigation, no popups, no forms. The data: document itself is opaque.
      sandbox="allow-scripts allow-same-origin"
      aria-hidden={!challenge}
      tabIndex={challenge ? 0 : -1}
      className="fixed inset-0 z-[70] h-full w-full border-0"
      style={{ opacity: challenge ? 1 : 0, pointerEvents: challenge ? "auto" : "none", background: "transparent" }}
    />
  );
  return { frame, execute, reset };
}
