import { useLayoutEffect, useRef, type RefObject } from "react";

/**
 * A ref that holds the newest `value` once the render that produced it has
 * committed: event handlers and timers read current values without render
 * writing to a ref.
 */
export function useLatest<T>(value: T): RefObject<T> {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
