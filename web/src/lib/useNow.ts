// The time, moved on every so often for what shows relative ages ("2m ago").
// Nobody reads them while the page is hidden: the ticks stop then, and the
// time is brought up to date as soon as the page shows again.
import { useEffect, useState } from "react";

export function useNow(intervalMs = 30_000): [number, (now: number) => void] {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    let tick: ReturnType<typeof setInterval> | undefined;
    const follow = () => {
      if (tick !== undefined) clearInterval(tick);
      tick = undefined;
      if (document.visibilityState === "hidden") return;
      setNow(Date.now());
      tick = setInterval(() => setNow(Date.now()), intervalMs);
    };
    if (document.visibilityState !== "hidden") tick = setInterval(() => setNow(Date.now()), intervalMs);
    document.addEventListener("visibilitychange", follow);
    return () => {
      if (tick !== undefined) clearInterval(tick);
      document.removeEventListener("visibilitychange", follow);
    };
  }, [intervalMs]);
  return [now, setNow];
}
