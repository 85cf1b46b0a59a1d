// Every chat opened during the page's life, by key, and which one is active.
// The state is one record replaced on every change; runtimes that a change does
// not touch stay the same objects.
import { useSyncExternalStore } from "react";
import type { BackendId } from "../bridge/types";
import type { ChatRuntime } from "./types";

export interface RuntimesState {
  runtimes: Readonly<Record<string, ChatRuntime>>;
  activeKey: string | null;
  turnOwner: Readonly<Record<string, string>>;
  sessionOwner: Readonly<Record<string, string>>;
}

export function newRuntime(key: string, source: BackendId, sessionId: string | null = null): ChatRuntime {
  return {
    key,
    source,
    sessionId,
    messages: [],
    status: "ready",
    error: null,
    currentTurnId: null,
    queue: [],
    unread: false,
    hasMoreHistory: false,
    loadingHistory: false,
    loadedEvents: [],
    oldestLoadedIdx: 0,
  };
}

export function uuid(): string {
  const c: Crypto = globalThis.crypto;
  if (typeof c.randomUUID === "function") return c.randomUUID();
  // Fallback for documents without a secure context.
  const b = c.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export interface ActiveChat {
  key: string | null;
  backend: BackendId;
  messages: ChatRuntime["messages"];
  status: ChatRuntime["status"];
  error: string | null;
  currentTurnId: string | null;
  sessionId: string | null;
  queue: ChatRuntime["queue"];
  hasMoreHistory: boolean;
  loadingHistory: boolean;
}

const EMPTY_ACTIVE: ActiveChat = {
  key: null,
  backend: "claude",
  messages: [],
  status: "ready",
  error: null,
  currentTurnId: null,
  sessionId: null,
  queue: [],
  hasMoreHistory: false,
  loadingHistory: false,
};

export function activeOf(s: RuntimesState): ActiveChat {
  const rt = s.activeKey ? s.runtimes[s.activeKey] : undefined;
  if (!rt) return EMPTY_ACTIVE;
  return {
    key: rt.key,
    backend: rt.source,
    messages: rt.messages,
    status: rt.status,
    error: rt.error,
    currentTurnId: rt.currentTurnId,
    sessionId: rt.sessionId,
    queue: rt.queue,
    hasMoreHistory: rt.hasMoreHistory,
    loadingHistory: rt.loadingHistory,
  };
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

export class ChatRuntimes {
  private state: RuntimesState = { runtimes: {}, activeKey: null, turnOwner: {}, sessionOwner: {} };
  private subs = new Set<() => void>();
  inputs: RuntimesInputs = { cwd: () => null, onAuthExpired: () => {}, onSessionsChanged: () => {} };

  constructor(private makeKey: () => string = uuid) {}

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

  private withRuntime(rt: ChatRuntime, extra: Partial<RuntimesState> = {}): RuntimesState {
    return { ...this.state, ...extra, runtimes: { ...this.state.runtimes, [rt.key]: rt } };
  }

  hasRuntime(key: string | null | undefined): boolean {
    return !!key && key in this.state.runtimes;
  }

  get active(): ActiveChat {
    return activeOf(this.state);
  }

  /** A new empty chat on `backend`, made active. */
  startNewChat(backend: BackendId): string {
    const rt = newRuntime(this.makeKey(), backend);
    this.set(this.withRuntime(rt, { activeKey: rt.key }));
    return rt.key;
  }

  /** The chat holding a stored session: reused when open, otherwise created. */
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
    this.loadStored(rt.key);
    return rt.key;
  }

  /** Loading a stored transcript into a runtime; the chat view brings it. */
  protected loadStored(_key: string): void {}

  setActive(key: string): void {
    const rt = this.state.runtimes[key];
    if (!rt) return;
    if (this.state.activeKey === key && !rt.unread) return;
    const next = rt.unread ? { ...rt, unread: false } : rt;
    this.set({ ...this.withRuntime(next), activeKey: key });
  }

  /** Moves the active chat to another back-end; its session starts afresh. */
  setBackend(backend: BackendId): void {
    const key = this.state.activeKey;
    const rt = key ? this.state.runtimes[key] : undefined;
    if (!rt || rt.source === backend) return;
    const sessionOwner = { ...this.state.sessionOwner };
    if (rt.sessionId && sessionOwner[rt.sessionId] === rt.key) delete sessionOwner[rt.sessionId];
    this.set(this.withRuntime({ ...rt, source: backend, sessionId: null }, { sessionOwner }));
  }

  /**
   * Sends a prepared text in a chat. Turns are run by the chat view's turn
   * logic; until that is present the text is not sent anywhere.
   */
  send(_key: string, _text: string): void {}
}

export function useRuntimes(store: ChatRuntimes): RuntimesState {
  return useSyncExternalStore(store.subscribe, store.getState, store.getState);
}
