// The page's endless decorative motion (twinkling stars, the floating artwork,
// the pulsing glow and dot) runs on one slow clock instead of CSS animations.
// Without a GPU the web view repaints an animated area in software on every
// frame, on the same threads that carry the bridge; these drifts are slow
// enough that ten frames a second look the same, and each frame touches only a
// few small elements' opacity and transform.
//
// The clock runs only while something animated is on screen and someone can
// see it: the page is visible, the window has the focus and the user has not
// asked for reduced motion. Otherwise everything stays where it is. The root
// element's data-motion attribute says which ("on" or "still"); the stylesheet
// pauses the remaining endless CSS animations (spinners) while it is "still".
//
// Elements with the class zz-float bob up and down, those with zz-pulse breathe
// (opacity and scale); components add their own frames with useMotionFrame.

export const FRAME_MS = 250;
const FLOAT_PERIOD_MS = 6000;
const FLOAT_RISE_PX = 12;
const PULSE_PERIOD_MS = 1400;

export type Frame = (now: number) => void;

const frames = new Set<Frame>();
let users = 0;
let timer: ReturnType<typeof setInterval> | undefined;
let listening = false;
let reduced: MediaQueryList | null = null;

/** 0 → 1 → 0 over one period, eased like CSS's ease-in-out on the two halves. */
export function wave(now: number, period: number, phase = 0): number {
  const t = (((now + phase) % period) + period) % period / period;
  return (1 - Math.cos(t * 2 * Math.PI)) / 2;
}

/** The floating artwork's and the pulse's values at a time (what one frame sets). */
export function floatOffset(now: number): number {
  return -FLOAT_RISE_PX * wave(now, FLOAT_PERIOD_MS);
}
export function pulseValues(now: number): { opacity: number; scale: number } {
  const w = wave(now, PULSE_PERIOD_MS);
  return { opacity: 0.35 + 0.65 * w, scale: 0.85 + 0.15 * w };
}

function artFrame(now: number) {
  const y = floatOffset(now).toFixed(1);
  for (const el of document.getElementsByClassName("zz-float")) (el as HTMLElement).style.transform = `translateY(${y}px)`;
  const p = pulseValues(now);
  for (const el of document.getElementsByClassName("zz-pulse")) {
    const s = (el as HTMLElement).style;
    s.opacity = p.opacity.toFixed(2);
    s.transform = `scale(${p.scale.toFixed(3)})`;
  }
}

/** Whether endless motion may run now. */
export function motionAllowed(): boolean {
  if (typeof document === "undefined") return false;
  if (document.visibilityState === "hidden") return false;
  if (!document.hasFocus()) return false;
  return !(reduced?.matches ?? false);
}

function tick() {
  const now = performance.now();
  artFrame(now);
  for (const f of frames) f(now);
}

function update() {
  const run = users > 0 && motionAllowed();
  if (run && timer === undefined) {
    tick();
    timer = setInterval(tick, FRAME_MS);
  } else if (!run && timer !== undefined) {
    clearInterval(timer);
    timer = undefined;
  }
  document.documentElement.dataset.motion = motionAllowed() ? "on" : "still";
}

/** Follows visibility, focus and the reduced-motion preference from now on. */
export function watchMotion() {
  listen();
  update();
}

function listen() {
  if (listening) return;
  listening = true;
  document.addEventListener("visibilitychange", update);
  window.addEventListener("focus", update);
  window.addEventListener("blur", update);
  reduced = typeof window.matchMedia === "function" ? window.matchMedia("(prefers-reduced-motion: reduce)") : null;
  reduced?.addEventListener?.("change", update);
}

/**
 * Keeps the clock wanted while the caller is on screen (and calls `frame`, when
 * given, on every tick). Returns the function that lets go of it.
 */
export function holdMotion(frame?: Frame): () => void {
  listen();
  users += 1;
  if (frame) frames.add(frame);
  update();
  let held = true;
  return () => {
    if (!held) return;
    held = false;
    users -= 1;
    if (frame) frames.delete(frame);
    update();
  };
}

/** Whether the clock is running (for tests). */
export function motionRunning(): boolean {
  return timer !== undefined;
}
