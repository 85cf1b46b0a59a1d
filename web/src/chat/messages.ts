import type { RetryNotice } from "../bridge/events";
import type { Attachment, BackendId } from "../bridge/records";

/** "stopped": the turn was stopped before the tool's result came. */
export type ToolState = "input-streaming" | "input-available" | "output-available" | "output-error" | "stopped";

export interface TextPart {
  type: "text";
  text: string;
  /**
   * A streamed text's pieces as they arrived, `text` their concatenation: the
   * renderer reads only the pieces it has not seen, so a long text costs
   * nothing more per piece. Not enumerable (a copy of the part, or a
   * comparison, sees only the text). Dropped once the turn is over.
   */
  readonly pieces?: readonly string[];
}
export interface ThinkingPart {
  type: "thinking";
  text: string;
  done: boolean;
}
export interface ToolPart {
  type: "tool";
  toolUseId: string;
  name: string;
  input: unknown;
  inputJson: string;
  state: ToolState;
  output?: string;
  isError?: boolean;
}
export interface FilePart {
  type: "file";
  name: string;
  mediaType: string;
  /** A data URL, or "" when the content is not at hand. */
  url: string;
  /** Absolute path of the stored attachment (parts rebuilt from a stored prompt only). */
  path?: string;
}

export type MessagePart = TextPart | ThinkingPart | ToolPart | FilePart;

export interface ChatMessage {
  id: string;
  role: "user" | "assistant";
  parts: MessagePart[];
  /** Set on the assistant message of a live turn: that turn's id. */
  turnId?: string;
}

export interface QueuedMessage {
  id: string;
  text: string;
  attachments?: Attachment[];
}

export interface ChatRuntime {
  key: string;
  backend: BackendId;
  sessionId: string | null;
  messages: ChatMessage[];
  status: "ready" | "streaming";
  error: string | null;
  /** The running turn's agent is retrying a request: the latest notice, until the agent gets through. */
  retry: RetryNotice | null;
  currentTurnId: string | null;
  queue: QueuedMessage[];
  unread: boolean;
  hasMoreHistory: boolean;
  loadingHistory: boolean;
  loadedEvents: unknown[];
  oldestLoadedIdx: number;
  /**
   * How many leading messages were built from `loadedEvents`; the messages
   * after them came from turns run in this window and are kept when earlier
   * history is loaded.
   */
  storedCount: number;
  /** Text put into the chat's composer for the user to send (cleared once a message is sent). */
  draft: string;
}
