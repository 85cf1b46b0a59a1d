// Code highlighting for the page. Tokenizing runs in a worker, so that
// compiling a grammar's regular expressions (hundreds of milliseconds the
// first time) never holds up drawing a streaming reply. Where a worker cannot
// start (the desktop shell's web view may refuse one for its own scheme), the
// same tokenizer runs on the page instead.
import { resolveLang, type Highlighted, type LangName, type Mode } from "./langs";

export { resolveLang, type Highlighted } from "./langs";

export interface HighlightRequest {
  id: number;
  code: string;
  lang: LangName;
  mode: Mode;
}

export type HighlightReply = { id: number; ok: true; result: Highlighted } | { id: number; ok: false; error: string };

interface Job {
  req: HighlightRequest;
  resolve: (r: Highlighted) => void;
  reject: (e: unknown) => void;
}

// undefined: not tried yet; null: no worker, tokenize on the page.
let worker: Worker | null | undefined;
const pending = new Map<number, Job>();
let nextId = 1;

function onPage(req: HighlightRequest): Promise<Highlighted> {
  return import("./tokenize").then((m) => m.tokenize(req.code, req.lang, req.mode));
}

/** Stops using the worker; what it still owed is tokenized on the page. */
function withoutWorker() {
  worker?.terminate();
  worker = null;
  const owed = [...pending.values()];
  pending.clear();
  for (const job of owed) onPage(job.req).then(job.resolve, job.reject);
}

function startWorker(): Worker | null {
  try {
    const w = new Worker(new URL("./highlight.worker.ts", import.meta.url), { type: "module" });
    let worked = false;
    w.onmessage = ({ data }: MessageEvent<HighlightReply>) => {
      const job = pending.get(data.id);
      if (!job) return;
      if (!data.ok && !worked) {
        // It started but could not load what it needs (a web view that runs
        // worker scripts but not their imports): the page does it instead.
        withoutWorker();
        return;
      }
      worked = true;
      pending.delete(data.id);
      if (data.ok) job.resolve(data.result);
      else job.reject(new Error(data.error));
    };
    // A worker that fails to load or dies: carry on without it, quietly.
    w.onerror = (e) => {
      e.preventDefault();
      withoutWorker();
    };
    w.onmessageerror = () => withoutWorker();
    return w;
  } catch {
    return null;
  }
}

function run(req: HighlightRequest): Promise<Highlighted> {
  if (worker === undefined) worker = startWorker();
  const w = worker;
  if (!w) return onPage(req);
  return new Promise((resolve, reject) => {
    pending.set(req.id, { req, resolve, reject });
    w.postMessage(req);
  });
}

// Blocks already highlighted, newest last: a chat shown again, or the same
// snippet twice, costs nothing the second time.
const done = new Map<string, Highlighted>();
const KEEP = 300;

/** Tokens of `code` in `lang`, or null when the language is not one we highlight. */
export async function highlight(code: string, lang: string | undefined, dark: boolean): Promise<Highlighted | null> {
  const name = resolveLang(lang);
  if (!name) return null;
  const mode: Mode = dark ? "dark" : "light";
  const key = `${mode}\u0000${name}\u0000${code}`;
  const hit = done.get(key);
  if (hit) {
    done.delete(key);
    done.set(key, hit);
    return hit;
  }
  const out = await run({ id: nextId++, code, lang: name, mode });
  done.set(key, out);
  if (done.size > KEEP) done.delete(done.keys().next().value!);
  return out;
}
