import { useEffect, useMemo, useRef } from "react";
import { holdMotion } from "../lib/motion";
import { makeStars, restingOpacity, starOpacity, type Star } from "../lib/stars";

const GLOW = "rgba(190, 170, 255, 0.8)";
// The twinkle asks for a wake at least this often when nothing else moves.
const TWINKLE_GAP_MS = 1000;
// The twinkling stars change in this many turns.
const TWINKLE_GROUPS = 8;

/** Draws the steady stars once, at the canvas's size in device pixels. */
function paint(canvas: HTMLCanvasElement, stars: readonly Star[]) {
  const ctx = canvas.getContext?.("2d");
  if (!ctx) return;
  const dpr = window.devicePixelRatio || 1;
  const w = canvas.clientWidth;
  const h = canvas.clientHeight;
  canvas.width = Math.round(w * dpr);
  canvas.height = Math.round(h * dpr);
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, w, h);
  ctx.fillStyle = "#ffffff";
  for (const s of stars) {
    ctx.globalAlpha = restingOpacity(s);
    // The bright stars' glow is drawn here once, never animated.
    ctx.shadowBlur = s.bright ? 6 : 0;
    ctx.shadowColor = s.bright ? GLOW : "transparent";
    ctx.beginPath();
    ctx.arc((s.x / 100) * w + s.size / 2, (s.y / 100) * h + s.size / 2, s.size / 2 + (s.bright ? 0.5 : 0), 0, 2 * Math.PI);
    ctx.fill();
  }
}

/**
 * The star field behind the splash and onboarding; made once per mount. Most
 * stars are painted once into a canvas; the few that twinkle are small
 * elements whose opacity the page's motion clock sets, two at a time.
 */
export function StarField() {
  const stars = useMemo(() => makeStars(), []);
  const still = useMemo(() => stars.filter((s) => !s.twinkles), [stars]);
  const twinkling = useMemo(() => stars.filter((s) => s.twinkles), [stars]);
  const canvas = useRef<HTMLCanvasElement>(null);
  const dots = useRef<(HTMLSpanElement | null)[]>([]);

  useEffect(() => {
    const c = canvas.current;
    if (!c) return;
    paint(c, still);
    const resized = typeof ResizeObserver === "function" ? new ResizeObserver(() => paint(c, still)) : null;
    resized?.observe(c);
    // Two of the twinkling stars change on each wake of the clock (which comes
    // when the artwork steps, and at least once a second). Each spot that
    // changes is repainted in software and costs its own paint of the page:
    // two stars beside the artwork are half the price of four, and with more
    // than ten spots the web view repaints the box around all of them.
    let tick = 0;
    const release = holdMotion((now) => {
      tick += 1;
      twinkling.forEach((s, i) => {
        if (i % TWINKLE_GROUPS !== tick % TWINKLE_GROUPS) return;
        const d = dots.current[i];
        if (d) d.style.opacity = starOpacity(s, now).toFixed(2);
      });
    }, TWINKLE_GAP_MS);
    return () => {
      resized?.disconnect();
      release();
    };
  }, [still, twinkling]);

  return (
    <div aria-hidden className="pointer-events-none absolute inset-0" data-testid="star-field">
      <canvas ref={canvas} className="absolute inset-0 h-full w-full" />
      {twinkling.map((s, i) => (
        <span
          key={i}
          ref={(el) => {
            dots.current[i] = el;
          }}
          className="absolute rounded-full bg-white"
          style={{
            left: `${s.x}%`,
            top: `${s.y}%`,
            width: s.size,
            height: s.size,
            opacity: restingOpacity(s),
            boxShadow: s.bright ? `0 0 6px 1px ${GLOW}` : undefined,
          }}
        />
      ))}
    </div>
  );
}
