// The page zoom: restored from local storage at start, changed by keys.
import { useCallback, useEffect } from "react";
import { setZoom } from "../bridge/shell";
import { ZOOM_KEY, clampZoom, parseZoom } from "../nav/zoom";

function readStorage(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export const currentZoom = () => parseZoom(readStorage(ZOOM_KEY));

export function useZoom() {
  useEffect(() => {
    const stored = readStorage(ZOOM_KEY);
    if (stored == null) return;
    const n = parseFloat(stored);
    if (Number.isFinite(n) && n !== 1) setZoom(n).catch(() => {});
  }, []);

  return useCallback((value: number) => {
    const f = clampZoom(value);
    try {
      localStorage.setItem(ZOOM_KEY, String(f));
    } catch {
      /* storage unavailable: the zoom still applies for this session */
    }
    setZoom(f).catch(() => {});
  }, []);
}
