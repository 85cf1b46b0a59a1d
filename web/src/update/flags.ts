// What the update flow remembers for the whole page, across the main window
// going away and coming back (a sign-out through onboarding): whether the user
// closed the banner, and whether a found update was already announced.
import { useSyncExternalStore } from "react";

let dismissed = false;
let announced = false;
const watchers = new Set<() => void>();

export function isDismissed(): boolean {
  return dismissed;
}

export function setDismissed(v: boolean): void {
  if (dismissed === v) return;
  dismissed = v;
  for (const w of [...watchers]) w();
}

function watch(fn: () => void): () => void {
  watchers.add(fn);
  return () => watchers.delete(fn);
}

/** The banner's view of *dismissed*, drawn again when it changes. */
export function useDismissed(): boolean {
  return useSyncExternalStore(watch, isDismissed);
}

export function isAnnounced(): boolean {
  return announced;
}

export function setAnnounced(v: boolean): void {
  announced = v;
}

/** Back to a fresh page (tests). */
export function resetUpdateFlags(): void {
  announced = false;
  setDismissed(false);
}
