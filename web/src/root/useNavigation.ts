// The in-memory history and everything that moves through it: views, new
// chats, stored sessions and the back-end of the current entry. The current
// chat entry always has a live chat in the registry.
import { useCallback, useEffect, useState } from "react";
import type { BackendId } from "../bridge/records";
import type { ChatRuntimes } from "../chat/runtimes";
import { useLatest } from "../lib/useLatest";
import * as H from "../nav/history";
import type { ViewKind } from "../nav/viewKind";

export function useNavigation(store: ChatRuntimes, persistDefaultBackend: (b: BackendId) => void) {
  const [history, setHistory] = useState<H.History>(H.initialHistory);
  const cur = H.current(history);
  const latest = useLatest(history);

  /** The current entry's back-end; an empty chat moves along with it. */
  const selectBackend = useCallback(
    (b: BackendId) => {
      setHistory((h) => {
        const c = H.current(h);
        return c.backend !== b ? H.replace(h, { ...c, backend: b }) : h;
      });
      const a = store.active;
      if (a.key && a.messages.length === 0 && !a.sessionId) store.setBackend(b);
    },
    [store],
  );

  /** A view other than the current kind; the same kind stays where it is. */
  const setView = useCallback((view: ViewKind) => {
    setHistory((h) => {
      const c = H.current(h);
      return c.view.kind !== view.kind ? H.push(h, { ...c, view }) : h;
    });
  }, []);

  const pushView = useCallback((view: ViewKind) => setHistory((h) => H.push(h, { ...H.current(h), view })), []);
  const goBack = useCallback(() => setHistory(H.back), []);
  const goForward = useCallback(() => setHistory(H.forward), []);

  const startNewChat = useCallback(
    (b: BackendId, draft?: string) => {
      const key = store.startNewChat(b, draft);
      setHistory((h) => H.push(h, { view: { kind: "chat" }, sessionId: null, backend: b, chatKey: key }));
      persistDefaultBackend(b);
      return key;
    },
    [store, persistDefaultBackend],
  );

  const openSession = useCallback(
    (id: string, backend: BackendId) => {
      const key = store.openSession(id, backend);
      setHistory((h) => H.push(h, { view: { kind: "chat" }, sessionId: id, backend, chatKey: key }));
    },
    [store],
  );

  /** A chat with messages moves to a new chat; an empty one changes its back-end. */
  const switchBackend = useCallback(
    (b: BackendId) => {
      const a = store.active;
      if (a.messages.length > 0 || a.sessionId) {
        startNewChat(b);
        return;
      }
      store.setBackend(b);
      selectBackend(b);
      persistDefaultBackend(b);
    },
    [store, startNewChat, selectBackend, persistDefaultBackend],
  );

  const newChatEntry = useCallback(() => {
    setHistory((h) => H.push(h, { view: { kind: "chat" }, sessionId: null, backend: H.current(h).backend }));
  }, []);

  /**
   * A new chat on the current back-end with `prompt` sent in it, or with
   * `draft` only put into its composer, for the user to read and send.
   */
  const openChatWith = useCallback(
    (prompt: string, opts?: { draft?: boolean }) => {
      if (opts?.draft) {
        startNewChat(H.current(latest.current).backend, prompt);
        return;
      }
      startNewChat(H.current(latest.current).backend);
      store.send(prompt);
    },
    [store, startNewChat, latest],
  );

  useEffect(() => {
    if (cur.view.kind !== "chat") return;
    if (cur.chatKey && store.hasRuntime(cur.chatKey)) {
      store.setActive(cur.chatKey);
      return;
    }
    const key = cur.sessionId ? store.openSession(cur.sessionId, cur.backend) : store.startNewChat(cur.backend);
    if (key !== cur.chatKey) {
      setHistory((h) => (H.current(h) === cur ? H.replace(h, { ...cur, chatKey: key }) : h));
    }
  }, [cur, store]);

  return {
    history,
    cur,
    /** The current entry when asked, for callbacks that outlive a render. */
    latest,
    selectBackend,
    setView,
    pushView,
    goBack,
    goForward,
    startNewChat,
    openSession,
    switchBackend,
    newChatEntry,
    openChatWith,
  };
}

export type Navigation = ReturnType<typeof useNavigation>;
