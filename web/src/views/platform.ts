// Which desktop the page runs on, for the few texts and buttons that only make
// sense on a Mac (System Settings, "Keep your Mac awake…").
export function isMac(): boolean {
  if (typeof navigator === "undefined") return false;
  return /^mac/i.test(navigator.platform || "") || (!navigator.platform && /Macintosh/.test(navigator.userAgent));
}
