export const ZOOM_KEY = "corvane-agents:zoom";
export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 2.5;

/** Rounded to two decimals, then held within the limits. */
export function clampZoom(value: number): number {
  const rounded = Math.round(value * 100) / 100;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, rounded));
}

/** The stored factor, or 1 when missing or not a number. */
export function parseZoom(text: string | null | undefined): number {
  if (text == null) return 1;
  const n = parseFloat(text);
  return Number.isFinite(n) ? n : 1;
}
