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

/** The views opened by name from the sidebar, the palette and the application menu. */
export const MENU_VIEWS = ["skills", "automations", "artifacts", "wallets", "settings"] as const;
export type MenuView = (typeof MENU_VIEWS)[number];

export const isMenuView = (v: unknown): v is MenuView => (MENU_VIEWS as readonly unknown[]).includes(v);
