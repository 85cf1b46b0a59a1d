// The page's only way to native code: commands with one argument object, and
// broadcast events. See commands.ts for the table of names.
import type { CommandArgs, CommandName, CommandResult, EventName, EventTable } from "./commands";
import { currentTransport, setEventSink } from "./transport";

export type { CommandName, CommandArgs, CommandResult, EventName, EventTable } from "./commands";
export * from "./records";
export type * from "./events";
export { setTransport, emitEvent, receive } from "./transport";
export type { Transport } from "./transport";

/** Calls a native command; rejects with the native error (normally a string). */
export function invoke<N extends CommandName>(
  name: N,
  ...rest: Record<never, never> extends CommandArgs<N> ? [args?: CommandArgs<N>] : [args: CommandArgs<N>]
): Promise<CommandResult<N>> {
  const args = (rest[0] ?? {}) as Record<string, unknown>;
  let call: Promise<unknown>;
  try {
    call = currentTransport().invoke(name, args);
  } catch (e) {
    call = Promise.reject(e instanceof Error ? e.message : e);
  }
  return call as Promise<CommandResult<N>>;
}

/**
 * The text to show for a failed call: the native message when it is a non-empty
 * string, otherwise the call site's own fallback.
 */
export function errorText(err: unknown, fallback: string): string {
  return typeof err === "string" && err.trim() !== "" ? err : fallback;
}

export interface BridgeEvent<P> {
  event: string;
  payload: P;
}

export type Unlisten = () => void;

const listeners = new Map<string, Set<(e: BridgeEvent<unknown>) => void>>();

setEventSink((event, payload) => {
  const set = listeners.get(event);
  if (!set) return;
  // A copy: a handler may unlisten (itself or others) while we deliver.
  for (const handler of [...set]) {
    if (!set.has(handler)) continue;
    try {
      handler({ event, payload });
    } catch (e) {
      console.error(`[bridge] listener of ${event} failed`, e);
    }
  }
});

/**
 * Registers a handler for every event of that name. Registration completes
 * asynchronously; the returned unlisten is safe to call more than once.
 */
export function listen<E extends EventName>(
  name: E,
  handler: (e: BridgeEvent<EventTable[E]>) => void,
): Promise<Unlisten> {
  return Promise.resolve().then(() => {
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    // Each registration is its own entry, even for the same function.
    const entry = (e: BridgeEvent<unknown>) => handler(e as BridgeEvent<EventTable[E]>);
    set.add(entry);
    return () => {
      const s = listeners.get(name);
      if (!s) return;
      s.delete(entry);
      if (s.size === 0) listeners.delete(name);
    };
  });
}

/** Number of live listeners of an event (used by tests and diagnostics). */
export function listenerCount(name: string): number {
  return listeners.get(name)?.size ?? 0;
}
