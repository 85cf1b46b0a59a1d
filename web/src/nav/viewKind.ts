import type { BackendId } from "../bridge/records";
import type { MenuView } from "../views/registry";

/** What the window shows: the chat, a view of the registry, or a detail of one. */
export type ViewKind =
  | { kind: "chat" }
  | { kind: MenuView }
  | { kind: "skill-detail"; name: string }
  | { kind: "artifact-detail"; slug: string; title: string };

export type ViewName = ViewKind["kind"];

export interface NavEntry {
  view: ViewKind;
  sessionId: string | null;
  backend: BackendId;
  chatKey?: string;
}
