import { useEffect } from "react";
import { useLatest } from "../lib/useLatest";
import { listen, type BridgeEvent, type EventName, type EventTable } from "./index";

/**
 * Subscribes for the component's lifetime. A component removed while the
 * registration is still pending unlistens as soon as the handle arrives.
 */
export function useListen<E extends EventName>(
  name: E,
  handler: (e: BridgeEvent<EventTable[E]>) => void,
): void {
  const ref = useLatest(handler);
  useEffect(() => {
    let gone = false;
    let unlisten: (() => void) | null = null;
    listen(name, (e) => ref.current(e)).then((u) => {
      if (gone) u();
      else unlisten = u;
    });
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [name, ref]);
}
