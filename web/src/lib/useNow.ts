// The time, moved on every so often for what shows relative ages ("2m ago").
// Nobody reads them while the page is hidden: the ticks stop then, and the
// time is brought up to date as soon as the page shows again.
import { useEffect, useState } from "react";

export function useNow(intervalMs = 30_000): [number, (now: number) => void] {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    let tick: ReturnType<typeof setInterval> | undefined;
    const stop = () => {
      if (tick !== undefined) clearInterval(tick);
      tick = undefined;
    };
    const start = () => {
      if (document.visibilityState !== "hidden") tick = setInterval(() => setNow(Date.now()), intervalMs);
    };
    const follow = () => {
      stop();
      if (document.visibilityState !== "hidden") setNow(Date.now());
      start();
    };
    start();
    document.addEventListener("visibilitychange", follow);
    return () => {
      stop();
      document.removeEventListener("visibilitychange", follow);
    };
  }, [intervalMs]);
  return [now, setNow];
}
