// The in-memory navigation history: a list of entries and the current index.
// Every operation returns a new record; the one it was given is left as it was.
import type { NavEntry } from "./viewKind";

export interface History {
  entries: readonly NavEntry[];
  index: number;
}

export function initialHistory(): History {
  return { entries: [{ view: { kind: "chat" }, sessionId: null, backend: "claude" }], index: 0 };
}

export const current = (h: History): NavEntry => h.entries[h.index];
export const canBack = (h: History): boolean => h.index > 0;
export const canForward = (h: History): boolean => h.index < h.entries.length - 1;

/** Drops everything after the current entry, appends, and moves to it. */
export function push(h: History, entry: NavEntry): History {
  const entries = [...h.entries.slice(0, h.index + 1), entry];
  return { entries, index: entries.length - 1 };
}

export function replace(h: History, entry: NavEntry): History {
  const entries = h.entries.slice();
  entries[h.index] = entry;
  return { entries, index: h.index };
}

export function back(h: History): History {
  return canBack(h) ? { entries: h.entries, index: h.index - 1 } : h;
}

export function forward(h: History): History {
  return canForward(h) ? { entries: h.entries, index: h.index + 1 } : h;
}
