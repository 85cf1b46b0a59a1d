// The page's one registry of chats, and what it needs from the rest of the page.
import { useEffect, useState } from "react";
import type { BackendId } from "../bridge/records";
import { ChatRuntimes } from "../chat/runtimes";

export function useChatStore() {
  const [store] = useState(() => new ChatRuntimes());
  return store;
}

export function useChatInputs(
  store: ChatRuntimes,
  cwd: string | null,
  onAuthExpired: (b: BackendId) => void,
  onSessionsChanged: () => void,
) {
  useEffect(() => {
    store.inputs = { cwd: () => cwd, onAuthExpired, onSessionsChanged };
  }, [store, cwd, onAuthExpired, onSessionsChanged]);
}
