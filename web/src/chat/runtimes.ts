// Every chat opened during the page's life, by key, and which one is active,
// with the turns that run in them and the stored sessions loaded into them.
// The state is one record replaced on every change; runtimes that a change does
// not touch stay the same objects.
//
// The page runs on one thread, but native events and command results interleave
// with user actions between steps: every late event or result is checked
// against `turnOwner` (is the page still following that turn?) before it
// changes anything.
import { useSyncExternalStore } from "react";
import { errorText, invoke, listen, type ChatEventDelivery } from "../bridge";
import type { Attachment, BackendId } from "../bridge/records";
import { applyAgentEvent } from "./fold";
import { uuid } from "./id";
import { hasErrorKeyword, isAuthFailure, isAuthRetry, isIgnoredStderr } from "./patterns";
import { toolRunning } from "./present";
import { transcriptToMessages } from "./transcript";
import type { ChatMessage, ChatRuntime, MessagePart } from "./messages";

export { uuid };

export interface RuntimesState {
  runtimes: Readonly<Record<string, ChatRuntime>>;
  activeKey: string | null;
  turnOwner: Readonly<Record<string, string>>;
  sessionOwner: Readonly<Record<string, string>>;
}

export function newRuntime(key: string, backend: BackendId, sessionId: string | null = null): ChatRuntime {
  return {
    key,
    backend,
    sessionId,
    messages: [],
    status: "ready",
    error: null,
    retry: null,
    currentTurnId: null,
    queue: [],
    unread: false,
    hasMoreHistory: false,
    loadingHistory: false,
    loadedEvents: [],
    oldestLoadedIdx: 0,
    storedCount: 0,
    draft: "",
  };
}

/** The active chat: its runtime, or an empty chat without a key when none is active. */
export type ActiveChat = Omit<ChatRuntime, "key"> & { key: string | null };

const EMPTY_ACTIVE: ActiveChat = { ...newRuntime("", "claude"), key: null };

/** The active chat's values; the same object for as long as its runtime is the same. */
export function activeOf(s: RuntimesState): ActiveChat {
  return (s.activeKey && s.runtimes[s.activeKey]) || EMPTY_ACTIVE;
}

/** Session ids of the runtimes matching `pred`; runtimes without a session are never in it. */
function sessionSet(s: RuntimesState, pred: (r: ChatRuntime) => boolean): Set<string> {
  const out = new Set<string>();
  for (const r of Object.values(s.runtimes)) if (r.sessionId && pred(r)) out.add(r.sessionId);
  return out;
}

export const runningSessions = (s: RuntimesState) => sessionSet(s, (r) => r.status === "streaming");
export const unreadSessions = (s: RuntimesState) => sessionSet(s, (r) => r.unread);

export interface RuntimesInputs {
  cwd: () => string | null;
  onAuthExpired: (backend: BackendId) => void;
  onSessionsChanged: () => void;
}

/** What the chat view can do with the active chat. */
export interface ChatOps {
  /** The registry itself, for views that follow every change of a chat. */
  subscribe(fn: () => void): () => void;
  getState(): RuntimesState;
  send(text: string, attachments?: Attachment[]): void;
  interruptAndSend(text: string, attachments?: Attachment[]): void;
  stop(): void;
  removeFromQueue(id: string): void;
  loadFullHistory(): void;
}

const TURN_FAILED = "failed to start chat";
/**
 * Streamed text reaches the screen at most this often (and at most once a
 * frame): each change lays the growing message out again and, while the view
 * keeps to the bottom, repaints all of it, so ten a second read as smoothly as
 * more and cost far less.
 */
export const STREAM_GAP_MS = 100;
/** A runtime with no turn running. */
const NO_TURN = { status: "ready", currentTurnId: null, retry: null } as const;
const LOAD_FAILED = "failed to load session";
/**
 * Characters of a backlog applied a frame: where it starts, and the bounds it
 * adapts within, aiming at SLICE_MS of the page's own work a frame.
 */
const SLICE_MS = 40;
const SLICE_CHARS = 64 * 1024;
const SLICE_CHARS_MIN = 16 * 1024;
const SLICE_CHARS_MAX = 1024 * 1024;

type DeltaType = "text_delta" | "thinking_delta";
type Waiting = { kind: "delta"; turnId: string; type: DeltaType; texts: string[] } | { kind: "event"; delivery: ChatEventDelivery };

/** Takes up to `n` characters from the front of `w`'s texts (all of them when `n` is infinite). */
function takeChars(w: { texts: string[] }, n: number): string {
  let len = 0;
  let k = 0;
  while (k < w.texts.length && len + w.texts[k].length <= n) len += w.texts[k++].length;
  const whole = w.texts.splice(0, k);
  if (k === 0 && w.texts.length > 0) {
    // One text longer than the slice: cut it, never between the halves of a surrogate pair.
    const t = w.texts[0];
    let cut = Math.max(1, Math.min(n, t.length));
    if (cut < t.length && /[\uD800-\uDBFF]/.test(t[cut - 1])) cut = cut > 1 ? cut - 1 : cut + 1;
    whole.push(t.slice(0, cut));
    w.texts[0] = t.slice(cut);
    if (w.texts[0] === "") w.texts.shift();
  }
  return whole.length === 1 ? whole[0] : whole.join("");
}


/**
 * Keeps messages that did not change as the same objects when a transcript is
 * converted again, so a longer history draws only what is new. The lists are
 * aligned from their ends: earlier history only grows at the front.
 */
function keepUnchanged(prev: readonly ChatMessage[], next: ChatMessage[]): ChatMessage[] {
  const sameParts = (a: MessagePart[], b: MessagePart[]) => a === b || JSON.stringify(a) === JSON.stringify(b);
  for (let i = next.length - 1, j = prev.length - 1; i >= 0 && j >= 0; i--, j--) {
    const a = prev[j];
    const b = next[i];
    if (a.id === b.id && a.role === b.role && sameParts(a.parts, b.parts)) next[i] = a;
  }
  return next;
}

/**
 * The turn's message once the page no longer follows the turn: its texts
 * without the pieces they streamed in (only a growing text's renderer reads
 * them, and a long answer's pieces hold as much again as its text), and, when
 * the turn was stopped, its tools still waiting for a result ended as stopped.
 */
function closeTurn(rt: ChatRuntime, turnId: string, stopped: boolean): ChatRuntime {
  let i = rt.messages.length - 1;
  while (i >= 0 && rt.messages[i].turnId !== turnId) i--;
  const msg = rt.messages[i];
  const close = (p: MessagePart): MessagePart => {
    if (p.type === "text" && p.pieces) return { type: "text", text: p.text };
    if (stopped && p.type === "tool" && toolRunning(p)) return { ...p, state: "stopped" };
    return p;
  };
  if (!msg || msg.parts.every((p) => close(p) === p)) return rt;
  const messages = rt.messages.slice();
  messages[i] = { ...msg, parts: msg.parts.map(close) };
  return { ...rt, messages };
}

export class ChatRuntimes implements ChatOps {
  private state: RuntimesState = { runtimes: {}, activeKey: null, turnOwner: {}, sessionOwner: {} };
  private subs = new Set<() => void>();
  inputs: RuntimesInputs = { cwd: () => null, onAuthExpired: () => {}, onSessionsChanged: () => {} };

  /**
   * `subscribe` false leaves `chat-event` alone (tests feed `routeChatEvent`
   * directly); the page's registry follows it for as long as the page lives.
   */
  constructor(
    private makeKey: () => string = uuid,
    subscribe = true,
  ) {
    if (subscribe) void listen("chat-event", (e) => this.routeChatEvent(e.payload));
  }

  getState = (): RuntimesState => this.state;

  subscribe = (fn: () => void): (() => void) => {
    this.subs.add(fn);
    return () => this.subs.delete(fn);
  };

  protected set(next: RuntimesState): void {
    if (next === this.state) return;
    this.state = next;
    for (const fn of [...this.subs]) fn();
  }

  // ---- streamed text ------------------------------------------------------------
  //
  // Text and thinking deltas wait here and are applied together, once per
  // frame and no more often than every STREAM_GAP_MS, whatever their rate: a
  // burst of thousands costs one change and one redraw. Any other event of any
  // turn applies what waits first, so the order of everything else holds.
  //
  // A backlog (a burst of thousands at once, a long stream arriving faster
  // than it is drawn) is applied in slices of about `sliceChars` characters a
  // frame, the other events waiting their turn behind it: each frame's work
  // stays short, and the page answers input between them.

  private waiting: Waiting[] = [];
  private waitingChars = 0;
  private flushAt: { frame: number; timer: ReturnType<typeof setTimeout> } | null = null;
  private lastFlush = 0;
  private sliceChars = SLICE_CHARS;

  /** Applies everything waiting now. */
  flushStreamed = (): void => this.applyWaiting(Infinity);

  /** The scheduled drain: a slice when a backlog waits, sized by what the last one cost. */
  private drainFrame = (): void => {
    if (this.waitingChars <= this.sliceChars) {
      this.sliceChars = SLICE_CHARS;
      this.applyWaiting(this.sliceChars);
      return;
    }
    const start = performance.now();
    const chars = this.sliceChars;
    this.applyWaiting(chars);
    // After the draw it caused (React draws at the end of this task): the
    // next slice aims at SLICE_MS of work, leaving the frame room to paint.
    queueMicrotask(() => {
      const ms = Math.max(1, performance.now() - start);
      this.sliceChars = Math.min(SLICE_CHARS_MAX, Math.max(SLICE_CHARS_MIN, chars * Math.min(2, Math.max(0.5, SLICE_MS / ms))));
    });
  };

  private applyWaiting(budget: number): void {
    if (this.flushAt) {
      if (typeof cancelAnimationFrame === "function") cancelAnimationFrame(this.flushAt.frame);
      clearTimeout(this.flushAt.timer);
      this.flushAt = null;
    }
    if (this.waiting.length === 0) return;
    this.lastFlush = performance.now();
    let next = this.state;
    while (this.waiting.length > 0 && budget > 0) {
      const w = this.waiting[0];
      if (w.kind === "event") {
        this.waiting.shift();
        this.set(next);
        this.applyEvent(w.delivery);
        next = this.state;
        continue;
      }
      const text = takeChars(w, budget);
      if (w.texts.length === 0) this.waiting.shift();
      budget -= text.length;
      this.waitingChars -= text.length;
      const key = next.turnOwner[w.turnId];
      const rt = key ? next.runtimes[key] : undefined;
      if (!key || !rt) continue;
      const r = applyAgentEvent(rt, { type: w.type, text });
      if (r.runtime !== rt) next = { ...next, runtimes: { ...next.runtimes, [key]: r.runtime } };
    }
    this.set(next);
    if (this.waiting.length > 0) this.schedule(0);
  }

  private queueDelta(turnId: string, type: DeltaType, text: string): void {
    if (text === "") return;
    const last = this.waiting[this.waiting.length - 1];
    if (last && last.kind === "delta" && last.turnId === turnId && last.type === type) last.texts.push(text);
    else this.waiting.push({ kind: "delta", turnId, type, texts: [text] });
    this.waitingChars += text.length;
    this.schedule(Math.max(0, this.lastFlush + STREAM_GAP_MS - performance.now()));
  }

  /** A drain in `wait` ms, at a frame; the timer covers a window that draws no frames. */
  private schedule(wait: number): void {
    if (this.flushAt) return;
    const frame = () => (typeof requestAnimationFrame === "function" ? requestAnimationFrame(this.drainFrame) : 0);
    const at = { frame: 0, timer: setTimeout(this.drainFrame, wait + 100) };
    if (wait > 0) setTimeout(() => this.flushAt === at && (at.frame = frame()), wait);
    else at.frame = frame();
    this.flushAt = at;
  }

  private withRuntime(rt: ChatRuntime, extra: Partial<RuntimesState> = {}): RuntimesState {
    return { ...this.state, ...extra, runtimes: { ...this.state.runtimes, [rt.key]: rt } };
  }

  private put(rt: ChatRuntime, extra: Partial<RuntimesState> = {}): void {
    if (rt === this.state.runtimes[rt.key] && Object.keys(extra).length === 0) return;
    this.set(this.withRuntime(rt, extra));
  }

  private update(key: string, fn: (rt: ChatRuntime) => ChatRuntime): void {
    const rt = this.state.runtimes[key];
    if (rt) this.put(fn(rt));
  }

  private activeRuntime(): ChatRuntime | undefined {
    const k = this.state.activeKey;
    return k ? this.state.runtimes[k] : undefined;
  }

  private withoutTurn(turnId: string): Record<string, string> {
    const turnOwner = { ...this.state.turnOwner };
    delete turnOwner[turnId];
    return turnOwner;
  }

  hasRuntime(key: string | null | undefined): boolean {
    return !!key && key in this.state.runtimes;
  }

  get active(): ActiveChat {
    return activeOf(this.state);
  }

  /** A new empty chat on `backend`, made active. */
  startNewChat(backend: BackendId, draft = ""): string {
    const rt = { ...newRuntime(this.makeKey(), backend), draft };
    this.set(this.withRuntime(rt, { activeKey: rt.key }));
    return rt.key;
  }

  /** The chat holding a stored session: reused when open, otherwise created and loaded. */
  openSession(sessionId: string, backend: BackendId): string {
    const owner = this.state.sessionOwner[sessionId];
    if (owner && this.hasRuntime(owner)) {
      this.setActive(owner);
      return owner;
    }
    const rt = newRuntime(this.makeKey(), backend, sessionId);
    this.set(
      this.withRuntime(rt, {
        activeKey: rt.key,
        sessionOwner: { ...this.state.sessionOwner, [sessionId]: rt.key },
      }),
    );
    void this.loadStored(rt.key, sessionId, backend);
    return rt.key;
  }

  setActive(key: string): void {
    const rt = this.state.runtimes[key];
    if (!rt) return;
    if (this.state.activeKey === key && !rt.unread) return;
    const next = rt.unread ? { ...rt, unread: false } : rt;
    this.set({ ...this.withRuntime(next), activeKey: key });
  }

  /** Moves the active chat to another back-end; its session starts afresh. */
  setBackend(backend: BackendId): void {
    const rt = this.activeRuntime();
    if (!rt || rt.backend === backend) return;
    const sessionOwner = { ...this.state.sessionOwner };
    if (rt.sessionId && sessionOwner[rt.sessionId] === rt.key) delete sessionOwner[rt.sessionId];
    this.set(this.withRuntime({ ...rt, backend, sessionId: null }, { sessionOwner }));
  }

  // ---- turns ----------------------------------------------------------------

  private canSend(text: string, attachments?: Attachment[]): ChatRuntime | undefined {
    const rt = this.activeRuntime();
    if (!rt) return undefined;
    if (text === "" && !attachments?.length) return undefined;
    if (!this.inputs.cwd()) return undefined;
    if (rt.draft === "") return rt;
    // The composer's text goes out now: a draft it was given is spent.
    const spent = { ...rt, draft: "" };
    this.put(spent);
    return spent;
  }

  /**
   * Sends in the active chat, or queues while a turn runs. Returns once the
   * message has been handed over (queued, or its turn started), not when the
   * turn ends, so the composer can let go of its attachments at once.
   */
  send = (text: string, attachments?: Attachment[]): void => {
    const t = text.trim();
    const rt = this.canSend(t, attachments);
    if (!rt) return;
    if (rt.status !== "ready") {
      const q = { id: uuid(), text: t, ...(attachments ? { attachments } : {}) };
      this.put({ ...rt, queue: [...rt.queue, q] });
      return;
    }
    void this.startTurn(rt.key, t, attachments);
  };

  /** Stops the running turn, if any, and sends at once; the queue waits for the new turn. */
  interruptAndSend = (text: string, attachments?: Attachment[]): void => {
    this.flushStreamed();
    const t = text.trim();
    let rt = this.canSend(t, attachments);
    if (!rt) return;
    const old = rt.currentTurnId;
    if (old) {
      rt = { ...closeTurn(rt, old, true), ...NO_TURN };
      this.put(rt, { turnOwner: this.withoutTurn(old) });
      invoke("stop_chat_turn", { turnId: old }).catch(() => {});
    }
    void this.startTurn(rt.key, t, attachments);
  };

  /** Stops following the running turn and asks the native side to end it; what streamed stays. */
  stop = (): void => {
    // What streamed before the stop stays.
    this.flushStreamed();
    const rt = this.activeRuntime();
    if (!rt) return;
    const turn = rt.currentTurnId;
    const next =
      rt.status === "ready" && !turn && rt.error === null
        ? rt
        : { ...(turn ? closeTurn(rt, turn, true) : rt), ...NO_TURN, error: null };
    if (turn) {
      this.put(next, { turnOwner: this.withoutTurn(turn) });
      invoke("stop_chat_turn", { turnId: turn }).catch(() => {});
    } else this.put(next);
  };

  removeFromQueue = (id: string): void => {
    const rt = this.activeRuntime();
    if (!rt || !rt.queue.some((q) => q.id === id)) return;
    this.put({ ...rt, queue: rt.queue.filter((q) => q.id !== id) });
  };

  /** Resolves when the turn's command has settled (the turn ended or failed). */
  private async startTurn(key: string, text: string, attachments?: Attachment[]): Promise<void> {
    const cwd = this.inputs.cwd();
    const rt = this.state.runtimes[key];
    if (!cwd || !rt) return;
    const files = attachments ?? [];
    const parts: MessagePart[] = files.map((a) => ({ type: "file", name: a.name, mediaType: a.mediaType, url: a.dataUrl }));
    if (text !== "") parts.push({ type: "text", text });
    const turnId = uuid();
    const user: ChatMessage = { id: uuid(), role: "user", parts };
    const assistant: ChatMessage = { id: uuid(), role: "assistant", parts: [], turnId };
    this.put(
      { ...rt, messages: [...rt.messages, user, assistant], status: "streaming", currentTurnId: turnId, error: null, retry: null },
      { turnOwner: { ...this.state.turnOwner, [turnId]: key } },
    );
    try {
      await invoke("start_chat_turn", {
        turnId,
        prompt: text,
        sessionId: rt.sessionId,
        cwd,
        backend: rt.backend,
        attachments: files.length ? files : null,
      });
    } catch (err) {
      // Only a turn the page still follows; a stopped, replaced or already
      // failed turn has nothing left to say.
      if (this.state.turnOwner[turnId] !== key) return;
      const cur = this.state.runtimes[key];
      this.put(
        { ...closeTurn(cur, turnId, false), ...NO_TURN, error: errorText(err, TURN_FAILED) },
        { turnOwner: this.withoutTurn(turnId) },
      );
    }
  }

  /** After a turn ended normally: everything typed meanwhile goes out as one message. */
  private drainQueue(key: string): void {
    const rt = this.state.runtimes[key];
    if (!rt || rt.status !== "ready" || rt.queue.length === 0) return;
    const text = rt.queue
      .map((q) => q.text)
      .filter((t) => t !== "")
      .join("\n\n");
    const attachments = rt.queue.flatMap((q) => q.attachments ?? []);
    this.put({ ...rt, queue: [] });
    void this.startTurn(key, text, attachments.length ? attachments : undefined);
  }

  /** One `chat-event` delivery: applied to the chat that owns the turn, if any. */
  routeChatEvent = (delivery: ChatEventDelivery | null | undefined): void => {
    if (!delivery || typeof delivery !== "object") return;
    const p = delivery.payload;
    if (!p || typeof p !== "object") return;
    const turnId = delivery.turn_id;
    if (p.kind === "event" && (p.event?.type === "text_delta" || p.event?.type === "thinking_delta")) {
      if (this.state.turnOwner[turnId]) this.queueDelta(turnId, p.event.type, typeof p.event.text === "string" ? p.event.text : "");
      return;
    }
    // Behind a backlog, in its turn; otherwise after what little waits.
    if (this.waitingChars > SLICE_CHARS || this.waiting.some((w) => w.kind === "event")) {
      this.waiting.push({ kind: "event", delivery });
      this.schedule(0);
      return;
    }
    this.flushStreamed();
    this.applyEvent(delivery);
  };

  private applyEvent(delivery: ChatEventDelivery): void {
    const p = delivery.payload;
    const turnId = delivery.turn_id;
    const key = this.state.turnOwner[turnId];
    const rt = key ? this.state.runtimes[key] : undefined;
    if (!key || !rt) return;
    const seen = this.state.activeKey === key;
    const finished = (extra: Partial<ChatRuntime>) =>
      this.put(
        { ...closeTurn(rt, turnId, false), ...NO_TURN, unread: rt.unread || !seen, ...extra },
        { turnOwner: this.withoutTurn(turnId) },
      );
    switch (p.kind) {
      case "end":
        finished({});
        this.inputs.onSessionsChanged();
        this.drainQueue(key);
        return;
      case "error": {
        // A lost sign-in shows the sign-in card, never a banner over it.
        const message = errorText(p.message, TURN_FAILED);
        if (isAuthFailure(message)) {
          this.inputs.onAuthExpired(rt.backend);
          finished({});
        } else finished({ error: message });
        return;
      }
      case "stderr": {
        const line = p.line;
        if (line.trim() === "") return;
        console.warn("[backend stderr]", line);
        if (isIgnoredStderr(line)) return;
        if (isAuthFailure(line)) {
          this.signedOut(rt, turnId);
          return;
        }
        if (hasErrorKeyword(line) && !rt.error) this.put({ ...rt, error: line });
        return;
      }
      case "status": {
        const retry = p.retry;
        if (!retry || typeof retry !== "object") return;
        // The service refused the sign-in: no retry will get through, and the
        // native side has already ended the turn.
        if (isAuthRetry(retry)) this.signedOut(rt, turnId);
        else this.put({ ...rt, retry });
        return;
      }
      case "event": {
        // Anything the agent does after a retry means it got through.
        const through = rt.retry && p.event?.type !== "session_init" ? { ...rt, retry: null } : rt;
        const r = applyAgentEvent(through, p.event);
        if (r.sessionInit) {
          this.put(r.runtime, { sessionOwner: { ...this.state.sessionOwner, [r.sessionInit]: key } });
          this.inputs.onSessionsChanged();
        } else if (r.runtime !== rt) this.put(r.runtime);
        if (r.authExpired) this.inputs.onAuthExpired(rt.backend);
        return;
      }
    }
  }

  /** The back-end was found signed out: its sign-in card takes over, and the turn is no longer followed. */
  private signedOut(rt: ChatRuntime, turnId: string): void {
    this.inputs.onAuthExpired(rt.backend);
    this.put({ ...closeTurn(rt, turnId, false), ...NO_TURN }, { turnOwner: this.withoutTurn(turnId) });
  }

  // ---- stored sessions --------------------------------------------------------

  /** Fills a freshly opened chat with the newest page of its stored session. */
  private async loadStored(key: string, sessionId: string, backend: BackendId): Promise<void> {
    const cwd = this.inputs.cwd();
    if (!cwd) return;
    try {
      const res = await invoke("load_session", { sessionId, source: backend, cwd });
      const events = Array.isArray(res?.events) ? res.events : [];
      const start = Number.isFinite(res?.start) ? Math.max(0, res.start) : 0;
      const stored = transcriptToMessages(backend, events);
      // Turns sent before the answer came stay after the stored messages.
      this.update(key, (rt) => ({
        ...rt,
        sessionId,
        backend,
        messages: [...stored, ...rt.messages.slice(rt.storedCount)],
        storedCount: stored.length,
        loadedEvents: events,
        oldestLoadedIdx: start,
        hasMoreHistory: start > 0,
      }));
    } catch (err) {
      this.update(key, (rt) => ({ ...rt, error: errorText(err, LOAD_FAILED) }));
    }
  }

  /** Loads the page of records before the oldest loaded one into the active chat. */
  loadFullHistory = (): void => {
    const rt = this.activeRuntime();
    const cwd = this.inputs.cwd();
    if (!rt || !rt.sessionId || !cwd || rt.oldestLoadedIdx <= 0 || rt.loadingHistory) return;
    const key = rt.key;
    this.put({ ...rt, loadingHistory: true });
    invoke("load_session", { sessionId: rt.sessionId, source: rt.backend, cwd, beforeIdx: rt.oldestLoadedIdx }).then(
      (res) => {
        const events = Array.isArray(res?.events) ? res.events : [];
        const start = Number.isFinite(res?.start) ? Math.max(0, res.start) : 0;
        this.update(key, (cur) => {
          const loadedEvents = [...events, ...cur.loadedEvents];
          const stored = keepUnchanged(cur.messages.slice(0, cur.storedCount), transcriptToMessages(cur.backend, loadedEvents));
          // Messages of turns run in this window are not among the loaded
          // records; they stay after the rebuilt history.
          return {
            ...cur,
            loadedEvents,
            oldestLoadedIdx: start,
            messages: [...stored, ...cur.messages.slice(cur.storedCount)],
            storedCount: stored.length,
            hasMoreHistory: start > 0,
            loadingHistory: false,
          };
        });
      },
      (err) => {
        console.error("[loadFullHistory]", err);
        this.update(key, (cur) => ({ ...cur, loadingHistory: false }));
      },
    );
  };
}

const firstUser = (r: ChatRuntime) => r.messages.find((m) => m.role === "user");

/**
 * Whether the shell around the chat (sidebar marks, header title, history)
 * would draw `b` differently from `a`. What streams into a message does not
 * count: the chat view follows that itself.
 */
function shellDiffers(a: RuntimesState, b: RuntimesState): boolean {
  if (a.activeKey !== b.activeKey || a.turnOwner !== b.turnOwner || a.sessionOwner !== b.sessionOwner) return true;
  const keys = Object.keys(b.runtimes);
  if (keys.length !== Object.keys(a.runtimes).length) return true;
  return keys.some((k) => {
    const x = a.runtimes[k];
    const y = b.runtimes[k];
    if (x === y) return false;
    if (!x) return true;
    // Everything but what streams into the messages: their number and the title's message.
    return (
      (Object.keys(y) as Array<keyof ChatRuntime>).some((f) => f !== "messages" && x[f] !== y[f]) ||
      x.messages.length !== y.messages.length ||
      firstUser(x) !== firstUser(y)
    );
  });
}

const shellSnapshots = new WeakMap<ChatRuntimes, RuntimesState>();

/** The registry's state as the shell needs it: unchanged while only message contents stream. */
export function shellState(store: ChatRuntimes): RuntimesState {
  const now = store.getState();
  const last = shellSnapshots.get(store);
  if (last === now || (last && !shellDiffers(last, now))) return last;
  shellSnapshots.set(store, now);
  return now;
}

export function useRuntimes(store: ChatRuntimes): RuntimesState {
  const get = () => shellState(store);
  return useSyncExternalStore(store.subscribe, get, get);
}

/** The active chat, following every change (the chat view). */
export function useActiveChat(store: Pick<ChatOps, "subscribe" | "getState">): ActiveChat {
  const get = () => activeOf(store.getState());
  return useSyncExternalStore(store.subscribe, get, get);
}
