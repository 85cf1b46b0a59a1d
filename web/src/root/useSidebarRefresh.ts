// When the sidebar reads the stored chats again: a finished automation run,
// or a chat that settled or got its session.
import { useCallback, useEffect, useState } from "react";
import { useListen } from "../bridge/useListen";
import type { ActiveChat } from "../chat/runtimes";
import type { ViewName } from "../nav/viewKind";

export function useSidebarRefresh(view: ViewName, active: ActiveChat) {
  const [refreshKey, setRefreshKey] = useState(0);
  const bumpRefresh = useCallback(() => setRefreshKey((n) => n + 1), []);

  useListen("automation-event", (e) => {
    if (e.payload && typeof e.payload === "object" && e.payload.status === "done") bumpRefresh();
  });
  useEffect(() => {
    if (view !== "chat") return;
    if (active.status !== "ready" && !active.sessionId) return;
    const t = setTimeout(bumpRefresh, 250);
    return () => clearTimeout(t);
  }, [view, active.status, active.sessionId, bumpRefresh]);

  return { refreshKey, bumpRefresh };
}
