// How calls reach the native side. The desktop shell injects a script message
// handler `zz` and a per-launch token; answers and events come back through
// `window.__zz_receive`. Tests replace the transport with a fake one.

export interface Transport {
  /** Sends one command; resolves with its value, rejects with the native error. */
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
}

export type Incoming =
  | { id: number; ok: true; value?: unknown }
  | { id: number; ok: false; error?: unknown }
  | { event: string; payload?: unknown };

interface MessageHandler {
  postMessage(message: string): void;
}

declare global {
  interface Window {
    __ZZ_TOKEN__?: string;
    __ZZ_TRANSPORT__?: Transport;
    __zz_receive?: (msg: Incoming) => void;
    webkit?: { messageHandlers?: { zz?: MessageHandler } };
  }
}

type EventSink = (event: string, payload: unknown) => void;

let deliverEvent: EventSink = () => {};

/** Where events from any transport end up (set once by the bridge). */
export function setEventSink(sink: EventSink): void {
  deliverEvent = sink;
}

/** Pushes an event into the page as if the native side had sent it. */
export function emitEvent(event: string, payload?: unknown): void {
  deliverEvent(event, payload);
}

const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
let nextId = 1;

/** Handles one message from the native side: an answer or an event. */
export function receive(msg: Incoming): void {
  if (!msg || typeof msg !== "object") return;
  if ("event" in msg) {
    deliverEvent(msg.event, msg.payload);
    return;
  }
  const waiter = pending.get(msg.id);
  if (!waiter) return;
  pending.delete(msg.id);
  if (msg.ok) waiter.resolve(msg.value ?? null);
  else waiter.reject(msg.error);
}

function nativeTransport(handler: MessageHandler): Transport {
  return {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        try {
          handler.postMessage(JSON.stringify({ t: window.__ZZ_TOKEN__ ?? "", id, cmd, args }));
        } catch (e) {
          pending.delete(id);
          reject(e instanceof Error ? e.message : String(e));
        }
      });
    },
  };
}

const unavailable: Transport = {
  invoke: () => Promise.reject("native bridge unavailable"),
};

let override: Transport | null = null;

/** Replaces the transport (tests); null goes back to automatic selection. */
export function setTransport(t: Transport | null): void {
  override = t;
}

export function currentTransport(): Transport {
  if (override) return override;
  if (typeof window === "undefined") return unavailable;
  const handler = window.webkit?.messageHandlers?.zz;
  if (handler) return nativeTransport(handler);
  return window.__ZZ_TRANSPORT__ ?? unavailable;
}

if (typeof window !== "undefined") window.__zz_receive = receive;
