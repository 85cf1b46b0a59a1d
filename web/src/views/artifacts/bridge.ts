// The message bridge between an artifact's frame and the page. The frame runs
// with an opaque origin of its own and no bridge token; it can only post
// messages, and the page answers exactly these shapes from exactly that frame.
//
// The built-in artifacts are ours; a user's own artifact is HTML an agent wrote,
// so whatever a prompt injection put into the agent's output. For those the
// page acts only on what the user can see and undo: a chat it opens is left
// unsent in the composer, an address opens only right after the user's own
// click or key press in the frame, and the document may reach no plain-HTTP
// address (its content security policy).

/** The artifacts that ship with the application; any other slug is the user's own. */
export const BUILTIN_ARTIFACT_SLUGS: readonly string[] = ["zelo-agents-card", "wallet-overview", "tokens", "watchlist"];

export function isBuiltinArtifact(slug: string): boolean {
  return BUILTIN_ARTIFACT_SLUGS.includes(slug);
}

// The link handler of both bootstraps; `send` posts a message to the page.
const LINKS = `document.addEventListener("click",function(e){if(e.defaultPrevented)return;var t=e.target;var a=t&&t.closest?t.closest("a"):null;if(!a)return;var h=a.getAttribute("href")||"";if(!/^(https?|mailto|tel):/i.test(h))return;e.preventDefault();e.stopPropagation();send({type:"cv.openUrl",href:h});},true);`;

/**
 * Runs in the frame before the artifact's own scripts: web, mail and telephone
 * links go to the page (which opens them in the system browser); other links
 * behave as usual inside the frame.
 */
export const FRAME_BOOTSTRAP = `<script>(function(){function send(m){parent.postMessage(m,"*");}${LINKS}})();</script>`;

/**
 * What a user's own artifact may load and reach: its own inline scripts and
 * styles, images from data: addresses, and connections to https: (and wss:)
 * addresses only, so it cannot talk to plain-HTTP services on the machine or
 * the local network. No forms, plugins, frames or <base>.
 */
export const USER_ARTIFACT_CSP =
  "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; connect-src https:; form-action 'none'; base-uri 'none'";

/** How long after a click or key press in a user's artifact it may open an address. */
export const GESTURE_WINDOW_MS = 1500;

/**
 * The bootstrap of a user's own artifact: the one above, plus a report to the
 * page of every click and key press the user makes in the frame ("cv.gesture",
 * carrying `key`, which the artifact's scripts never see: the script removes
 * itself before they run and keeps what it uses in its closure). Each button
 * press and each key press (not a held key's repeats) is a new gesture; the
 * click that ends a press renews its time.
 */
export function userFrameBootstrap(key: string): string {
  return `<script>(function(){"use strict";var s=document.currentScript;if(s&&s.parentNode)s.parentNode.removeChild(s);var P=window.parent,post=P.postMessage,apply=Reflect.apply,repeat=Object.getOwnPropertyDescriptor(KeyboardEvent.prototype,"repeat").get,K=${JSON.stringify(key)},n=0;function send(m){apply(post,P,[m,"*"]);}function report(fresh){if(fresh)n++;send({type:"cv.gesture",key:K,n:n});}addEventListener("pointerdown",function(e){if(e.isTrusted)report(true);},true);addEventListener("keydown",function(e){if(e.isTrusted&&!apply(repeat,e,[]))report(true);},true);addEventListener("click",function(e){if(e.isTrusted&&n>0)report(false);},true);${LINKS}})();</script>`;
}

/** A fresh secret for one frame document's gesture reports. */
export function newGestureKey(): string {
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  return Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
}

/**
 * The frame's whole document. A built-in artifact: the bootstrap, then the
 * artifact as written. A user's own (`gestureKey` given): its content security
 * policy first, then its bootstrap, then the artifact.
 */
export function frameDocument(html: string, gestureKey?: string): string {
  if (gestureKey === undefined) return FRAME_BOOTSTRAP + html;
  const csp = `<meta http-equiv="Content-Security-Policy" content="${USER_ARTIFACT_CSP}">`;
  return csp + userFrameBootstrap(gestureKey) + html;
}

/**
 * The gestures of a user's artifact as its bootstrap reported them: an action
 * may follow one while the frame has the focus, within GESTURE_WINDOW_MS of
 * its last report, and only once.
 */
export class GestureGate {
  private seq = 0;
  private at = -Infinity;
  private used = true;

  constructor(private readonly key: string) {}

  /** A "cv.gesture" message; one without this frame's key is ignored. */
  note(m: Record<string, unknown>, now: number): void {
    if (m.key !== this.key || typeof m.n !== "number" || m.n < this.seq) return;
    if (m.n > this.seq) {
      this.seq = m.n;
      this.used = false;
    }
    this.at = now;
  }

  /** Whether an action may follow now; if so, this gesture is used up. */
  take(now: number, frameFocused: boolean): boolean {
    if (!frameFocused || this.used || now - this.at > GESTURE_WINDOW_MS) return false;
    this.used = true;
    return true;
  }
}

export const FRAME_SANDBOX = "allow-scripts allow-popups allow-popups-to-escape-sandbox";

export const CV_RUN_REMOVED = "cv.run is removed for artifacts — use cv.api({ tool, params }) (host → cv serve).";

const OPENABLE = /^(https?|mailto|tel):/i;

/** Whether an artifact may hand this address to the system browser. */
export function openableHref(href: string): boolean {
  return OPENABLE.test(href);
}

/** A failed tool call as the text the artifact receives. */
export function errorMessage(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  if (e !== null && typeof e === "object") {
    try {
      const s = JSON.stringify(e);
      return typeof s === "string" ? s : "Unknown error";
    } catch {
      return "Unknown error";
    }
  }
  return String(e);
}

export interface ResultMessage {
  id: unknown;
  type: "cv.result";
  result?: unknown;
  error?: string;
}

export interface BridgeHost {
  openChat(prompt: string): void;
  openUrl(href: string): Promise<unknown>;
  callTool(tool: string, params: unknown): Promise<unknown>;
  /** Posts an answer to the frame shown when it arrives. */
  reply(message: ResultMessage): void;
  /** A user's artifact: its bootstrap's gesture reports, and whether an address may open now. */
  gestures?: { note(m: Record<string, unknown>): void; mayAct(): boolean };
}

/** Acts on one message whose source is already known to be the artifact's frame. */
export function handleFrameMessage(data: unknown, host: BridgeHost): void {
  if (data === null || typeof data !== "object" || Array.isArray(data)) return;
  const m = data as Record<string, unknown>;
  if (typeof m.type !== "string") return;
  switch (m.type) {
    case "cv.openChat":
      if (typeof m.prompt === "string") host.openChat(m.prompt);
      return;
    case "cv.openUrl": {
      if (typeof m.href !== "string") return;
      const href = m.href;
      if (!openableHref(href)) {
        console.error("[artifact openUrl]", "refused address scheme");
        return;
      }
      if (host.gestures && !host.gestures.mayAct()) {
        console.error("[artifact openUrl]", "refused: no click or key press in the artifact just before");
        return;
      }
      host.openUrl(href).catch((e) => console.error("[artifact openUrl]", e));
      return;
    }
    case "cv.api": {
      if (typeof m.tool !== "string") return;
      const id = m.id;
      host.callTool(m.tool, m.params ?? {}).then(
        (result) => host.reply({ id, type: "cv.result", result }),
        (e) => host.reply({ id, type: "cv.result", error: errorMessage(e) }),
      );
      return;
    }
    case "cv.run":
      host.reply({ id: m.id, type: "cv.result", error: CV_RUN_REMOVED });
      return;
    case "cv.gesture":
      host.gestures?.note(m);
      return;
  }
}

/**
 * The slug named by a hero prompt of the form "… open the <slug> artifact …"
 * (any case; the first such phrase), or null.
 */
export function heroArtifactSlug(prompt: string): string | null {
  const m = /open the ([a-z0-9-]+) artifact/i.exec(prompt);
  return m ? m[1] : null;
}

/** What a hero button does: open the listed artifact its prompt names, else chat with the prompt. */
export function heroTarget<A extends { name: string }>(prompt: string, list: readonly A[] | null): { open: A } | { chat: string } {
  const slug = heroArtifactSlug(prompt);
  const hit = slug === null ? undefined : list?.find((a) => a.name === slug);
  return hit ? { open: hit } : { chat: prompt };
}
