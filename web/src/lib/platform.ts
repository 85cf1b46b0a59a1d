// The platform the page runs on, asked once: a few texts and buttons only make
// sense on a Mac (System Settings, "Keep your Mac awake…"), and shortcut hints
// name the key the user presses there (⌘ on macOS, Ctrl elsewhere; the keys
// accept either).
const IS_MAC =
  typeof navigator !== "undefined" &&
  (/^mac/i.test(navigator.platform || "") || (!navigator.platform && /Macintosh/.test(navigator.userAgent)));

export const isMac = (): boolean => IS_MAC;

/** A shortcut's hint: "⌘K" on macOS, "Ctrl+K" elsewhere. */
export const shortcut = (key: string): string => (IS_MAC ? `⌘${key}` : `Ctrl+${key}`);
