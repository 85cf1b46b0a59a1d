import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Sparkles } from "lucide-react";
import { StarField } from "../components/StarField";
import { CatalogHero } from "../views/catalog/CatalogHero";
import { FLOAT_PERIOD_MS, floatOffset, holdMotion, lastMotionWake, motionRunning, nextFloatStep, PULSE_FRAME_MS, watchMotion } from "./motion";
import { makeStars } from "./stars";

let focused = true;
let hidden = false;
let reduce = false;
const reducedListeners = new Set<() => void>();

beforeEach(() => {
  focused = true;
  hidden = false;
  reduce = false;
  vi.useFakeTimers();
  vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => (hidden ? "hidden" : "visible"));
  window.matchMedia = ((q: string) => ({
    media: q,
    get matches() {
      return reduce;
    },
    addEventListener: (_: string, f: () => void) => reducedListeners.add(f),
    removeEventListener: (_: string, f: () => void) => reducedListeners.delete(f),
  })) as unknown as typeof window.matchMedia;
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const motion = () => document.documentElement.dataset.motion;

describe("the motion clock", () => {
  it("runs only while held, shown, focused and motion is welcome", () => {
    watchMotion();
    expect(motionRunning()).toBe(false);
    const frame = vi.fn();
    const release = holdMotion(frame, 1000);
    expect(motionRunning()).toBe(true);
    expect(motion()).toBe("on");
    frame.mockClear();
    vi.advanceTimersByTime(5000);
    expect(frame).toHaveBeenCalledTimes(5); // as often as asked, not sixty times a second

    // Each reason to be still stops the clock, and its end starts it again.
    const cases: [string, () => void, () => void, () => void][] = [
      ["unfocused", () => (focused = false), () => (focused = true), () => window.dispatchEvent(new Event(focused ? "focus" : "blur"))],
      ["hidden", () => (hidden = true), () => (hidden = false), () => document.dispatchEvent(new Event("visibilitychange"))],
      ["reduced motion", () => (reduce = true), () => (reduce = false), () => reducedListeners.forEach((f) => f())],
    ];
    for (const [why, on, off, notify] of cases) {
      on();
      notify();
      frame.mockClear();
      vi.advanceTimersByTime(5000);
      expect(frame, why).not.toHaveBeenCalled();
      expect(motionRunning(), why).toBe(false);
      expect(motion(), why).toBe("still");
      off();
      notify();
      expect(motionRunning(), why).toBe(true);
    }

    release();
    expect(motionRunning()).toBe(false);
    expect(motion()).toBe("on"); // still allowed: spinners keep turning
  });

  it("steps the artwork one whole pixel at a time and wakes only for a step", () => {
    // Over a whole period: 8 pixels up and 8 down, each reached when due.
    let t = 0;
    const steps: number[] = [];
    while (t < FLOAT_PERIOD_MS) {
      const next = nextFloatStep(t);
      expect(Math.abs(floatOffset(next) - floatOffset(t))).toBe(1);
      expect(floatOffset(next - 20)).toBe(floatOffset(t)); // not found late
      steps.push(next);
      t = next;
    }
    expect(steps.length).toBeGreaterThanOrEqual(16);
    expect(steps.length).toBeLessThanOrEqual(17);
    expect(floatOffset(FLOAT_PERIOD_MS / 2)).toBe(-8);

    const { container } = render(
      <div>
        <img className="zz-float" alt="" />
        <div className="zz-glow" />
      </div>,
    );
    const img = container.querySelector("img")!;
    const glow = container.querySelector("div.zz-glow") as HTMLElement;
    const release = holdMotion();
    let wakes = 0;
    let seen = lastMotionWake();
    const moves = new Set<string>();
    for (let ms = 0; ms < FLOAT_PERIOD_MS; ms += 10) {
      vi.advanceTimersByTime(10);
      if (lastMotionWake() !== seen) {
        seen = lastMotionWake();
        wakes += 1;
        moves.add(img.style.transform);
      }
    }
    // About one repaint a second, each one moving the artwork.
    expect(wakes).toBeLessThanOrEqual(18);
    expect(moves.size).toBe(9);
    expect(img.style.transform).toMatch(/^translateY\(-?\d+px\)$/);
    // The glow breathes with the artwork: brightest at the top.
    const lookAt = (offset: number) => {
      while (img.style.transform !== `translateY(${offset}px)`) vi.advanceTimersByTime(10);
      return Number(glow.style.opacity);
    };
    expect(lookAt(-8)).toBeCloseTo(1);
    expect(lookAt(0)).toBeCloseTo(0.35);
    expect(glow.style.transform).toMatch(/^scale\(/);
    release();
  });

  it("pulses activity dots at four frames a second while one is shown", () => {
    const { container, unmount } = render(<span className="zz-pulse" />);
    const dot = container.querySelector("span")!;
    const release = holdMotion();
    const seen = new Set<string>();
    for (let i = 0; i < 8; i++) {
      vi.advanceTimersByTime(PULSE_FRAME_MS);
      seen.add(dot.style.opacity);
    }
    expect(seen.size).toBeGreaterThan(3);
    expect(Math.min(...[...seen].map(Number))).toBeGreaterThanOrEqual(0.35);
    expect(dot.style.transform).toMatch(/^scale\(/);
    // Without anything that moves, a held clock does not wake at all.
    unmount();
    vi.advanceTimersByTime(PULSE_FRAME_MS * 2);
    const last = lastMotionWake();
    vi.advanceTimersByTime(10_000);
    expect(lastMotionWake()).toBe(last);
    release();
  });
});

describe("the star field", () => {
  it("draws the steady stars once and twinkles only a small subset", () => {
    const { container, unmount } = render(<StarField />);
    const field = container.querySelector('[data-testid="star-field"]')!;
    expect(field.querySelectorAll("canvas")).toHaveLength(1);
    const dots = field.querySelectorAll("span");
    const twinkling = makeStars().filter((s) => s.twinkles).length;
    expect(dots).toHaveLength(twinkling);
    expect(twinkling).toBeGreaterThan(0);
    expect(twinkling).toBeLessThanOrEqual(20);
    // No CSS animation runs on the field: its dots change only on the clock.
    for (const d of dots) expect(d.className).not.toMatch(/zz-|animate-/);
    const before = [...dots].map((d) => d.style.opacity);
    act(() => {
      vi.advanceTimersByTime(1000);
    });
    expect([...dots].map((d) => d.style.opacity)).not.toEqual(before);
    // A wake changes two of them: each repaints only a few small spots.
    for (let t = 0; t < 8; t++) {
      const was = [...dots].map((d) => d.style.opacity);
      act(() => {
        vi.advanceTimersByTime(1000);
      });
      const changed = [...dots].filter((d, i) => d.style.opacity !== was[i]).length;
      expect(changed).toBeGreaterThan(0);
      expect(changed).toBeLessThanOrEqual(2);
    }
    unmount();
    expect(motionRunning()).toBe(false);
  });
});

describe("the catalogue's carousel", () => {
  it("turns on the motion clock: every 6 s while shown and focused, never while hidden", () => {
    watchMotion();
    const features = ["a", "b", "c"].map((title) => ({ icon: Sparkles, title, subtitle: "", prompt: title }));
    const { getByTestId, unmount } = render(<CatalogHero features={features} />);
    const index = () => getByTestId("catalog-hero").getAttribute("data-index");
    expect(index()).toBe("0");
    act(() => void vi.advanceTimersByTime(6100));
    expect(index()).toBe("1");
    hidden = true;
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    act(() => void vi.advanceTimersByTime(60_000));
    expect(index()).toBe("1");
    expect(motionRunning()).toBe(false);
    hidden = false;
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    act(() => void vi.advanceTimersByTime(6100));
    expect(index()).toBe("2");
    unmount();
  });
});
