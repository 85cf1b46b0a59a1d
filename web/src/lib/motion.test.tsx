import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { StarField } from "../components/StarField";
import { FRAME_MS, holdMotion, motionRunning, watchMotion } from "./motion";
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

describe("the slow motion clock", () => {
  it("runs only while held, shown, focused and motion is welcome", () => {
    watchMotion();
    expect(motionRunning()).toBe(false);
    const frame = vi.fn();
    const release = holdMotion(frame);
    expect(motionRunning()).toBe(true);
    expect(motion()).toBe("on");
    frame.mockClear();
    vi.advanceTimersByTime(FRAME_MS * 10);
    expect(frame).toHaveBeenCalledTimes(10); // four frames a second, not sixty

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
      vi.advanceTimersByTime(FRAME_MS * 10);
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

  it("moves the floating artwork and the pulse by style, one small element at a time", () => {
    const { container } = render(
      <div>
        <img className="zz-float" alt="" />
        <span className="zz-pulse" />
      </div>,
    );
    const release = holdMotion();
    vi.advanceTimersByTime(1500); // a quarter of the float's period
    const img = container.querySelector("img")!;
    const dot = container.querySelector("span")!;
    expect(img.style.transform).toMatch(/^translateY\(-\d+(\.\d)?px\)$/);
    expect(Number(dot.style.opacity)).toBeGreaterThanOrEqual(0.35);
    expect(dot.style.transform).toMatch(/^scale\(/);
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
      vi.advanceTimersByTime(700);
    });
    expect([...dots].map((d) => d.style.opacity)).not.toEqual(before);
    // A tick changes a quarter of them: each frame repaints a few small spots.
    for (let t = 0; t < 4; t++) {
      const was = [...dots].map((d) => d.style.opacity);
      act(() => {
        vi.advanceTimersByTime(FRAME_MS);
      });
      const changed = [...dots].filter((d, i) => d.style.opacity !== was[i]).length;
      expect(changed).toBeGreaterThan(0);
      expect(changed).toBeLessThanOrEqual(Math.ceil(dots.length / 4));
    }
    unmount();
    expect(motionRunning()).toBe(false);
  });
});
