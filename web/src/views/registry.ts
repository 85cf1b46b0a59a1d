// The views of the main window, one row each. The sidebar, the command palette's
// "Go to", the header, the application menu's view events and the view host all
// read this table: a new view is its folder (with a default-exported entry
// component taking `ViewEntryProps`) and one row here.
import type { ComponentType } from "react";
import { Clock, LayoutGrid, MessageSquare, Settings, Sparkles, Wallet, type LucideIcon } from "lucide-react";
import type { BackendId } from "../bridge/records";
import type { ViewKind } from "../nav/viewKind";

/** The moves a view may make in the window. */
export interface ViewNav {
  /** A new chat on the selected back-end with `prompt` sent in it; `draft` leaves it unsent in the composer. */
  openChat(prompt: string, opts?: { draft?: boolean }): void;
  /** Shows `view` (a detail of this view, or another one) after this one. */
  open(view: ViewKind): void;
  back(): void;
  openSession(id: string, backend: BackendId): void;
}

/** What every view's entry component is given. */
export interface ViewEntryProps {
  /** The view as shown: its own kind, or one of its details. */
  view: ViewKind;
  nav: ViewNav;
}

export interface ViewRow {
  label: string;
  icon: LucideIcon;
  /** The key that opens it with Command (Ctrl), as the application menu binds it. */
  shortcut?: string;
  /** Listed in the sidebar (the others are reached from the palette and the menus). */
  sidebar: boolean;
}

type Loader = () => Promise<{ default: ComponentType<ViewEntryProps> }>;

/** The chat is the shell's own: always loaded, and given the active chat. */
export const CHAT_VIEW: ViewRow = { label: "Chat", icon: MessageSquare, shortcut: "1", sidebar: false };

/** Every other view, each a chunk of its own fetched when first shown; in the sidebar's order. */
export const VIEWS = {
  skills: { label: "Skills", icon: Sparkles, shortcut: "2", sidebar: true, load: () => import("./skills/SkillsView") },
  automations: { label: "Automations", icon: Clock, shortcut: "4", sidebar: true, load: () => import("./automations/AutomationsView") },
  artifacts: { label: "Artifacts", icon: LayoutGrid, shortcut: "3", sidebar: true, load: () => import("./artifacts/ArtifactsView") },
  wallets: { label: "Wallets", icon: Wallet, shortcut: "5", sidebar: true, load: () => import("./wallets/WalletsView") },
  settings: { label: "Settings", icon: Settings, sidebar: false, load: () => import("./settings/SettingsView") },
} satisfies Record<string, ViewRow & { load: Loader }>;

/** The views opened by name from the sidebar, the palette and the application menu. */
export type MenuView = keyof typeof VIEWS;
export const MENU_VIEWS = Object.keys(VIEWS) as MenuView[];
export const isMenuView = (v: unknown): v is MenuView => typeof v === "string" && Object.hasOwn(VIEWS, v);

/** The row a view belongs to: a detail belongs to its list. */
export function rowKind(v: ViewKind): "chat" | MenuView {
  if (v.kind === "skill-detail") return "skills";
  if (v.kind === "artifact-detail") return "artifacts";
  return v.kind;
}

export const rowOf = (kind: "chat" | MenuView): ViewRow => (kind === "chat" ? CHAT_VIEW : VIEWS[kind]);

const keyOrder = (r: ViewRow) => (r.shortcut ? r.shortcut.charCodeAt(0) : 1e9);

/** The palette's "Go to": every view, those with a shortcut first, in the order of their keys. */
export const GO_TO: ReadonlyArray<{ kind: "chat" | MenuView; row: ViewRow }> = [
  { kind: "chat" as const, row: CHAT_VIEW },
  ...MENU_VIEWS.map((kind) => ({ kind, row: VIEWS[kind] as ViewRow })),
].sort((a, b) => keyOrder(a.row) - keyOrder(b.row));
