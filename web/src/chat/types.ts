import type { BackendId } from "../bridge/types";

export type MessagePart =
  | { type: "text"; text: string }
  | { type: "thinking"; text: string; done: boolean }
  | {
      type: "tool";
      toolUseId: string;
      name: string;
      input: unknown;
      inputJson: string;
      state: "input-streaming" | "input-available" | "output-available" | "output-error";
      output?: string;
      isError?: boolean;
    }
  | { type: "file"; name: string; mediaType: string; url: string; path?: string };

export interface ChatMessage {
  id: string;
  role: "user" | "assistant";
  parts: MessagePart[];
  turnId?: string;
}

export interface QueuedMessage {
  id: string;
  text: string;
  [key: string]: unknown;
}

export interface ChatRuntime {
  key: string;
  source: BackendId;
  sessionId: string | null;
  messages: ChatMessage[];
  status: "ready" | "streaming";
  error: string | null;
  currentTurnId: string | null;
  queue: QueuedMessage[];
  unread: boolean;
  hasMoreHistory: boolean;
  loadingHistory: boolean;
  loadedEvents: unknown[];
  oldestLoadedIdx: number;
}
