// The platform the page runs on, asked once: shortcut hints name the key the
// user presses there (⌘ on macOS, Ctrl elsewhere; the keys accept either).
const IS_MAC = typeof navigator !== "undefined" && /^Mac/i.test(navigator.platform ?? "");

/** A shortcut's hint: "⌘K" on macOS, "Ctrl+K" elsewhere. */
export const shortcut = (key: string): string => (IS_MAC ? `⌘${key}` : `Ctrl+${key}`);
