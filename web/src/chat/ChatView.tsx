// The chat screen: messages, the error banner, the queue and the composer (or
// the back-end's sign-in card), with the disclaimer under it.
import { useEffect, useLayoutEffect, useRef, type ReactNode, type RefObject } from "react";
import type { BackendId } from "../bridge/records";
import { useBackendLabel } from "../root/useBackendReadiness";
import { QueueList, Composer } from "./Composer";
import { ChatEmptyState } from "./EmptyState";
import { preloadMarkdown } from "./MarkdownText";
import { retryText } from "./present";
import { MessageList } from "./MessageList";
import { useActiveChat, type ActiveChat, type ChatOps } from "./runtimes";
import { CHAT_DISCLAIMER } from "./suggestions";
import "./chat.css";

/** The CSS variable that holds the room the chat's composer takes at the window's bottom. */
export const COMPOSER_CLEARANCE = "--zz-composer-clear";

export interface ChatViewProps {
  /** The active chat as the shell last drew it; the view follows the registry itself. */
  chat: ActiveChat;
  ops: ChatOps;
  ready: boolean;
  installed: boolean;
  cwd: string | null;
  onSwitchBackend: (b: BackendId) => void;
  reprobeBackends: () => Promise<unknown>;
  /** What stands in place of the composer while the back-end is not ready. */
  backendCard?: ReactNode;
}

function NotReadyCard({ backend, installed }: { backend: BackendId; installed: boolean }) {
  const label = useBackendLabel(backend);
  return (
    <div className="rounded-2xl border border-line bg-panel/70 px-4 py-3 text-sm text-muted" data-testid="backend-card">
      {installed
        ? `This chat runs on your ${label} account — sign in to start, or sign up if you don't have one.`
        : `This chat is using ${label}, but it isn't installed yet.`}
    </div>
  );
}

/**
 * Keeps the toasts clear of the composer: the distance from the top of the
 * chat's lower block to the window's bottom, in the page-wide CSS variable the
 * toast area is offset by.
 */
function useComposerClearance(block: RefObject<HTMLElement | null>) {
  useLayoutEffect(() => {
    const el = block.current;
    if (!el) return;
    const root = document.documentElement;
    const update = () => root.style.setProperty(COMPOSER_CLEARANCE, `${Math.max(0, window.innerHeight - el.getBoundingClientRect().top)}px`);
    update();
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(update);
    resized?.observe(el);
    window.addEventListener("resize", update);
    return () => {
      resized?.disconnect();
      window.removeEventListener("resize", update);
      root.style.removeProperty(COMPOSER_CLEARANCE);
    };
  }, [block]);
}

export function ChatView({ ops, ready, installed, backendCard }: ChatViewProps) {
  useEffect(preloadMarkdown, []);
  // Every streamed change reaches this view; the shell around it redraws only
  // when something it shows changes.
  const chat = useActiveChat(ops);
  const streaming = chat.status === "streaming";
  const disclaimer = CHAT_DISCLAIMER[chat.backend];
  const lower = useRef<HTMLDivElement>(null);
  useComposerClearance(lower);
  return (
    <div
      className="relative flex h-full flex-col"
      data-testid="chat-view"
      data-chat-key={chat.key ?? ""}
      data-backend={chat.backend}
      data-status={chat.status}
    >
      <MessageList
        key={chat.key ?? ""}
        messages={chat.messages}
        streaming={streaming}
        currentTurnId={chat.currentTurnId}
        turnStatus={chat.retry ? retryText(chat.retry) : undefined}
        hasMoreHistory={chat.hasMoreHistory}
        loadingHistory={chat.loadingHistory}
        onLoadEarlier={ops.loadFullHistory}
        empty={<ChatEmptyState key={chat.key ?? ""} ready={ready} onSend={(prompt) => ops.send(prompt)} />}
      />
      <div ref={lower} className="mx-auto w-full max-w-3xl shrink-0 px-4 pb-3">
        {/* With the sign-in card in the composer's place the card says it all. */}
        {chat.error && (ready || !installed) && (
          <div role="alert" data-testid="chat-error" className="mb-2 whitespace-pre-wrap break-words rounded-lg border border-danger/40 bg-danger/10 px-3 py-2 text-sm text-danger">
            {chat.error}
          </div>
        )}
        <QueueList queue={chat.queue} onRemove={ops.removeFromQueue} />
        {ready ? (
          <Composer key={chat.key ?? ""} streaming={streaming} ops={ops} autoFocus={chat.messages.length === 0 && !chat.sessionId}
            initialText={chat.draft}
          />
        ) : (backendCard ?? <NotReadyCard backend={chat.backend} installed={installed} />)}
        {ready && disclaimer && <p className="mt-2 text-center text-[11px] leading-snug text-muted">{disclaimer}</p>}
      </div>
    </div>
  );
}
