import type { BackendId } from "../bridge/types";

export type ViewKind =
  | { kind: "chat" }
  | { kind: "skills" }
  | { kind: "skill-detail"; name: string }
  | { kind: "artifacts" }
  | { kind: "artifact-detail"; slug: string; title: string }
  | { kind: "automations" }
  | { kind: "wallets" }
  | { kind: "settings" };

export type ViewName = ViewKind["kind"];

export interface NavEntry {
  view: ViewKind;
  sessionId: string | null;
  backend: BackendId;
  chatKey?: string;
}
