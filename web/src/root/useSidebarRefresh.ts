// When the sidebar reads the stored chats again: a finished automation run,
// or a chat that settled or got its session.
import { useCallback, useEffect, useRef, useState } from "react";
import { useListen } from "../bridge/useListen";
import type { ActiveChat } from "../chat/runtimes";
import type { ViewName } from "../nav/viewKind";

/**
 * A read comes this long after the first ask, and every ask made meanwhile is
 * answered by it: a turn's start, its session id, its end and the chat settling
 * come to one read of the list (and one run of the account's command) for a
 * short turn, not four.
 */
export const REFRESH_DELAY_MS = 250;

export function useSidebarRefresh(view: ViewName, active: ActiveChat) {
  const [refreshKey, setRefreshKey] = useState(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const bumpRefresh = useCallback(() => {
    if (timer.current !== null) return;
    timer.current = setTimeout(() => {
      timer.current = null;
      setRefreshKey((n) => n + 1);
    }, REFRESH_DELAY_MS);
  }, []);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
    },
    [],
  );

  useListen("automation-event", (e) => {
    if (e.payload && typeof e.payload === "object" && e.payload.status === "done") bumpRefresh();
  });
  useEffect(() => {
    if (view !== "chat") return;
    if (active.status !== "ready" && !active.sessionId) return;
    bumpRefresh();
  }, [view, active.status, active.sessionId, bumpRefresh]);

  return { refreshKey, bumpRefresh };
}
