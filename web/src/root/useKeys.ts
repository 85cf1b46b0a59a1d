// The window's keyboard shortcuts (Command on macOS, Ctrl elsewhere; either works).
import { useEffect } from "react";
import { useLatest } from "../lib/useLatest";
import type { ViewKind } from "../nav/viewKind";
import { currentZoom } from "./useZoom";

export interface KeyOps {
  togglePalette(): void;
  pushView(v: ViewKind): void;
  goBack(): void;
  goForward(): void;
  changeZoom(value: number): void;
  toggleSidebar(): void;
}

/** What a modified key does, or null when it is not a shortcut. */
function action(key: string, ops: KeyOps): (() => void) | null {
  switch (key) {
    case "k":
    case "K":
      return ops.togglePalette;
    // The views' own keys (Command and 1 to 5) belong to the application menu,
    // which sets the view; this one also pushes the artifacts list when it is
    // already shown, so it leads out of an artifact's detail too.
    case "3":
      return () => ops.pushView({ kind: "artifacts" });
    case "[":
      return ops.goBack;
    case "]":
      return ops.goForward;
    case "=":
    case "+":
      return () => ops.changeZoom(currentZoom() + 0.1);
    case "-":
    case "_":
      return () => ops.changeZoom(currentZoom() - 0.1);
    case "0":
      return () => ops.changeZoom(1);
    case "b":
      return ops.toggleSidebar;
    default:
      return null;
  }
}

export function useKeys(ops: KeyOps) {
  const latest = useLatest(ops);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!e.metaKey && !e.ctrlKey) return;
      const run = action(e.key, latest.current);
      if (!run) return;
      run();
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [latest]);
}
