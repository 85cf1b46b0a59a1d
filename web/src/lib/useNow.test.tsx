import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { useNow } from "./useNow";

let hidden = false;
beforeEach(() => {
  hidden = false;
  vi.useFakeTimers();
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => (hidden ? "hidden" : "visible"));
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function Clock() {
  const [now] = useNow(1000);
  return <span data-testid="now">{now}</span>;
}

const shown = (c: HTMLElement) => Number(c.querySelector('[data-testid="now"]')!.textContent);
const setHidden = (h: boolean) =>
  act(() => {
    hidden = h;
    document.dispatchEvent(new Event("visibilitychange"));
  });

describe("useNow", () => {
  it("ticks while the page shows, stops while it is hidden, and is brought up to date when it shows again", () => {
    const { container } = render(<Clock />);
    const t0 = shown(container);
    act(() => vi.advanceTimersByTime(1000));
    expect(shown(container)).toBe(t0 + 1000);

    setHidden(true);
    expect(vi.getTimerCount()).toBe(0);
    act(() => vi.advanceTimersByTime(5000));
    expect(shown(container)).toBe(t0 + 1000);

    setHidden(false);
    expect(shown(container)).toBe(t0 + 6000);
    act(() => vi.advanceTimersByTime(1000));
    expect(shown(container)).toBe(t0 + 7000);
  });

  it("starts still in a hidden page, and leaves no timer behind", () => {
    hidden = true;
    const { unmount } = render(<Clock />);
    expect(vi.getTimerCount()).toBe(0);
    setHidden(false);
    expect(vi.getTimerCount()).toBe(1);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
