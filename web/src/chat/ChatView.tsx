// The chat screen: messages, the error banner, the queue and the composer (or
// the back-end's sign-in card), with the disclaimer under it.
import { useEffect, type ReactNode } from "react";
import type { BackendId } from "../bridge/types";
import { BACKEND_LABEL } from "../nav/labels";
import { QueueList, Composer } from "./Composer";
import { ChatEmptyState } from "./EmptyState";
import { preloadMarkdown } from "./MarkdownText";
import { MessageList } from "./MessageList";
import { useActiveChat, type ActiveChat, type ChatOps } from "./runtimes";
import { CHAT_DISCLAIMER } from "./suggestions";
import "./chat.css";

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
  const label = BACKEND_LABEL[backend];
  return (
    <div className="rounded-2xl border border-line bg-panel/70 px-4 py-3 text-sm text-muted" data-testid="backend-card">
      {installed
        ? `This chat runs on your ${label} account — sign in to start, or sign up if you don't have one.`
        : `This chat is using ${label}, but it isn't installed yet.`}
    </div>
  );
}

export function ChatView({ ops, ready, installed, backendCard }: ChatViewProps) {
  useEffect(preloadMarkdown, []);
  // Every streamed change reaches this view; the shell around it redraws only
  // when something it shows changes.
  const chat = useActiveChat(ops);
  const streaming = chat.status === "streaming";
  const disclaimer = CHAT_DISCLAIMER[chat.backend];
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
        hasMoreHistory={chat.hasMoreHistory}
        loadingHistory={chat.loadingHistory}
        onLoadEarlier={ops.loadFullHistory}
        empty={<ChatEmptyState key={chat.key ?? ""} ready={ready} onSend={(prompt) => ops.send(prompt)} />}
      />
      <div className="mx-auto w-full max-w-3xl shrink-0 px-4 pb-3">
        {chat.error && (
          <div role="alert" data-testid="chat-error" className="mb-2 whitespace-pre-wrap break-words rounded-lg border border-danger/40 bg-danger/10 px-3 py-2 text-sm text-danger">
            {chat.error}
          </div>
        )}
        <QueueList queue={chat.queue} onRemove={ops.removeFromQueue} />
        {ready ? <Composer key={chat.key ?? ""} streaming={streaming} ops={ops} /> : (backendCard ?? <NotReadyCard backend={chat.backend} installed={installed} />)}
        {ready && disclaimer && <p className="mt-2 text-center text-[11px] leading-snug text-muted">{disclaimer}</p>}
      </div>
    </div>
  );
}
