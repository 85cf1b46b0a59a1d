// The stored chats as the page uses them: the back-end of each is read once,
// here (a session the page does not know as Codex's is Claude's).
import { invoke } from "./index";
import type { BackendId, SessionMeta } from "./records";

export interface StoredSession extends Omit<SessionMeta, "source"> {
  source: BackendId;
}

export const sessionBackend = (source: unknown): BackendId => (source === "codex" ? "codex" : "claude");

/** The stored chats, newest first as the native side lists them; rejects with its error. */
export async function listSessions(): Promise<StoredSession[]> {
  const list = await invoke("list_sessions");
  return (Array.isArray(list) ? list : []).map((s) => ({ ...s, source: sessionBackend(s.source) }));
}
