import type { Theme } from "../bridge/records";

/**
 * Applies a theme to the document root's "dark" class. "system" follows the
 * operating system's preference until the returned function is called.
 */
export function applyTheme(theme: Theme | string): () => void {
  const root = document.documentElement;
  if (theme === "system") {
    const mq = window.matchMedia("(prefers-color-scheme: dark)");
    const sync = () => root.classList.toggle("dark", mq.matches);
    sync();
    mq.addEventListener("change", sync);
    return () => mq.removeEventListener("change", sync);
  }
  root.classList.toggle("dark", theme === "dark");
  return () => {};
}
