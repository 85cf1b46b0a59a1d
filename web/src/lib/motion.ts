// The page's endless decorative motion (twinkling stars, the floating artwork
// and its glow, the pulsing dots) runs on one clock instead of CSS animations.
// Without a GPU the web view repaints every change in software and hands each
// repaint to the application process through a fresh shared-memory buffer, on
// the same threads that carry the bridge. What a repaint costs hardly depends
// on its size, so the clock's aim is few repaints: it wakes only when something
// on screen actually changes.
//
// - zz-float: the artwork bobs up and down in whole pixels. The clock wakes at
//   the moment the next pixel is reached (16 steps in 12 s; about once a
//   second on average, more often mid-swing, seldom near the top and the
//   bottom). On a machine without a GPU each repaint costs about 1 % of a core
//   per wake a second, whatever its size, so the swing is small and slow.
// - zz-glow: the glow behind the artwork breathes with it (brighter and wider
//   as it rises), so it changes in the same repaints.
// - zz-pulse: small activity dots pulse at four frames a second while shown.
// - Frames added with holdMotion (the star field's twinkle) ride along on
//   those wakes, and may ask for a wake at least every so often.
//
// The clock runs only while something animated is on screen and someone can
// see it: the page is visible, the window has the focus and the user has not
// asked for reduced motion. Otherwise everything stays where it is. The root
// element's data-motion attribute says which ("on" or "still"); the stylesheet
// pauses the remaining endless CSS animations (spinners) while it is "still".

/** The pulsing dots' frame interval. */
export const PULSE_FRAME_MS = 250;
export const FLOAT_PERIOD_MS = 12_000;
const FLOAT_RISE_PX = 8;
const PULSE_PERIOD_MS = 1400;
// How finely the next change of a stepped value is looked for.
const SCAN_MS = 20;
// Never wake sooner than this after a wake.
const MIN_GAP_MS = 40;

export type Frame = (now: number) => void;

interface Rider {
  frame?: Frame;
  maxGapMs?: number;
}

const riders = new Set<Rider>();
let users = 0;
let timer: ReturnType<typeof setTimeout> | undefined;
let running = false;
let lastWake = 0;
let listening = false;
let reduced: MediaQueryList | null = null;

/** 0 → 1 → 0 over one period, eased like CSS's ease-in-out on the two halves. */
export function wave(now: number, period: number, phase = 0): number {
  const t = (((now + phase) % period) + period) % period / period;
  return (1 - Math.cos(t * 2 * Math.PI)) / 2;
}

/** The floating artwork's offset at a time: whole pixels, 0 at rest, -8 at the top. */
export function floatOffset(now: number): number {
  return -Math.round(FLOAT_RISE_PX * wave(now, FLOAT_PERIOD_MS)) || 0;
}

/** When the floating artwork's offset next changes after `now` (to within a few ms). */
export function nextFloatStep(now: number): number {
  const at = floatOffset(now);
  let t = now + SCAN_MS;
  for (const end = now + FLOAT_PERIOD_MS; t < end && floatOffset(t) === at; t += SCAN_MS);
  return t;
}

/** The glow's look at a time: it follows the artwork's whole-pixel steps. */
export function glowValues(now: number): { opacity: number; scale: number } {
  const w = -floatOffset(now) / FLOAT_RISE_PX;
  return { opacity: 0.35 + 0.65 * w, scale: 0.85 + 0.15 * w };
}

export function pulseValues(now: number): { opacity: number; scale: number } {
  const w = wave(now, PULSE_PERIOD_MS);
  return { opacity: 0.35 + 0.65 * w, scale: 0.85 + 0.15 * w };
}

function set(el: Element, prop: "transform" | "opacity", value: string) {
  const s = (el as HTMLElement).style;
  if (s[prop] !== value) s[prop] = value;
}

function artFrame(now: number) {
  const y = `translateY(${floatOffset(now)}px)`;
  for (const el of document.getElementsByClassName("zz-float")) set(el, "transform", y);
  const g = glowValues(now);
  for (const el of document.getElementsByClassName("zz-glow")) {
    set(el, "opacity", g.opacity.toFixed(3));
    set(el, "transform", `scale(${g.scale.toFixed(3)})`);
  }
  const p = pulseValues(now);
  for (const el of document.getElementsByClassName("zz-pulse")) {
    set(el, "opacity", p.opacity.toFixed(2));
    set(el, "transform", `scale(${p.scale.toFixed(3)})`);
  }
}

/** When the clock has to wake next, or undefined when nothing on screen will change. */
function nextWake(now: number): number | undefined {
  let next = Infinity;
  if (document.getElementsByClassName("zz-float").length || document.getElementsByClassName("zz-glow").length) {
    next = nextFloatStep(now);
  }
  if (document.getElementsByClassName("zz-pulse").length) next = Math.min(next, now + PULSE_FRAME_MS);
  for (const r of riders) if (r.maxGapMs) next = Math.min(next, now + r.maxGapMs);
  return next === Infinity ? undefined : Math.max(next, now + MIN_GAP_MS);
}

/** Whether endless motion may run now. */
export function motionAllowed(): boolean {
  if (typeof document === "undefined") return false;
  if (document.visibilityState === "hidden") return false;
  if (!document.hasFocus()) return false;
  return !(reduced?.matches ?? false);
}

function wake() {
  timer = undefined;
  const now = performance.now();
  lastWake = now;
  artFrame(now);
  for (const r of riders) r.frame?.(now);
  const next = nextWake(now);
  if (next !== undefined) timer = setTimeout(wake, next - now);
}

function stop() {
  if (timer !== undefined) clearTimeout(timer);
  timer = undefined;
  running = false;
}

function update(restart = false) {
  const run = users > 0 && motionAllowed();
  if (run && (!running || restart)) {
    stop();
    running = true;
    wake();
  } else if (!run && running) {
    stop();
  }
  document.documentElement.dataset.motion = motionAllowed() ? "on" : "still";
}

const onChange = () => update();

/** Follows visibility, focus and the reduced-motion preference from now on. */
export function watchMotion() {
  listen();
  update();
}

function listen() {
  if (listening) return;
  listening = true;
  document.addEventListener("visibilitychange", onChange);
  window.addEventListener("focus", onChange);
  window.addEventListener("blur", onChange);
  reduced = typeof window.matchMedia === "function" ? window.matchMedia("(prefers-reduced-motion: reduce)") : null;
  reduced?.addEventListener?.("change", onChange);
}

/**
 * Keeps the clock wanted while the caller is on screen. `frame`, when given,
 * runs on every wake; `maxGapMs` asks for a wake at least that often. Returns
 * the function that lets go of it.
 */
export function holdMotion(frame?: Frame, maxGapMs?: number): () => void {
  listen();
  users += 1;
  const rider: Rider = { frame, maxGapMs };
  riders.add(rider);
  // A running clock wakes at once, so what was just mounted takes its place
  // now and its needs count from here.
  update(true);
  let held = true;
  return () => {
    if (!held) return;
    held = false;
    users -= 1;
    riders.delete(rider);
    update();
  };
}

/** Whether the clock is running (for tests). */
export function motionRunning(): boolean {
  return running;
}

/** When the clock last woke (for tests). */
export function lastMotionWake(): number {
  return lastWake;
}
