// The message bridge between an artifact's frame and the page. The frame runs
// with an opaque origin of its own and no bridge token; it can only post
// messages, and the page answers exactly these shapes from exactly that frame.

/**
 * Runs in the frame before the artifact's own scripts: web, mail and telephone
 * links go to the page (which opens them in the system browser); other links
 * behave as usual inside the frame.
 */
export const FRAME_BOOTSTRAP = `<script>(function(){document.addEventListener("click",function(e){if(e.defaultPrevented)return;var t=e.target;var a=t&&t.closest?t.closest("a"):null;if(!a)return;var h=a.getAttribute("href")||"";if(!/^(https?|mailto|tel):/i.test(h))return;e.preventDefault();e.stopPropagation();parent.postMessage({type:"cv.openUrl",href:h},"*");},true);})();</script>`;

/** The frame's whole document: the bootstrap, then the artifact as written. */
export function frameDocument(html: string): string {
  return FRAME_BOOTSTRAP + html;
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
