import type { ActiveChat } from "../chat/runtimes";
import type { BackendId } from "../bridge/types";
import { NotAvailable } from "../components/ui";

export interface ChatViewProps {
  chat: ActiveChat;
  ready: boolean;
  installed: boolean;
  cwd: string | null;
  onSwitchBackend: (b: BackendId) => void;
  reprobeBackends: () => Promise<unknown>;
}

/** The chat surface; it stays in the main script because it is the first screen. */
export function ChatView({ chat }: ChatViewProps) {
  return (
    <div className="h-full" data-testid="chat-view" data-chat-key={chat.key ?? ""} data-backend={chat.backend}>
      <NotAvailable title="Chat" />
    </div>
  );
}
