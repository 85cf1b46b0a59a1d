import { useEffect, useState } from "react";

/** Whether the document root carries the "dark" class, kept up to date. */
export function useDarkClass(): boolean {
  const root = document.documentElement;
  const [dark, setDark] = useState(() => root.classList.contains("dark"));
  useEffect(() => {
    const obs = new MutationObserver(() => setDark(root.classList.contains("dark")));
    obs.observe(root, { attributes: true, attributeFilter: ["class"] });
    return () => obs.disconnect();
  }, [root]);
  return dark;
}
