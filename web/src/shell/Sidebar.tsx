import { useEffect, useRef, useState } from "react";
import { useNow } from "../lib/useNow";
import { DropdownMenu } from "radix-ui";
import { Bot, ChevronDown, HelpCircle, LogOut, Plus, UserRound, type LucideIcon } from "lucide-react";
import { invoke } from "../bridge";
import { listSessions, type StoredSession } from "../bridge/sessions";
import { useNative } from "../bridge/useNative";
import { appVersion } from "../bridge/shell";
import { BACKENDS, type BackendId, type CorvaneUser } from "../bridge/records";
import { BackendLogo } from "../components/BackendLogo";
import { Button, MenuContent, MenuItem, Spinner, cx } from "../components/ui";
import { labelOf } from "../boot/backends";
import { useBackends } from "../root/useBackendReadiness";
import { groupByAge, relativeAge } from "../nav/time";
import type { ViewKind } from "../nav/viewKind";
import { MENU_VIEWS, VIEWS, rowKind, type MenuView } from "../views/registry";

export const SIDEBAR_LIMIT = 60;
export const NOTICE =
  "ZudoZudevu App is provided by an unregulated entity, and does not carry the same protections as regulated services. It may redirect you to regulated services within the Corvane ecosystem.";
const PLACEHOLDER_WIDTHS = ["75%", "60%", "85%", "55%", "70%", "50%"];

export interface SidebarProps {
  open: boolean;
  view: ViewKind;
  activeSessionId: string | null;
  running: ReadonlySet<string>;
  unread: ReadonlySet<string>;
  selectedBackend: BackendId;
  refreshKey: number;
  onNewChat: (b?: BackendId) => void;
  onOpenView: (kind: MenuView) => void;
  onSelectSession: (id: string, backend: BackendId) => void;
  onSignOut: () => void;
  onHelp: () => void;
}


export function sessionLabel(s: StoredSession): string {
  return s.preview || s.id.slice(0, 8);
}

export function SessionRow({
  s,
  active,
  running,
  unread,
  now,
  onSelect,
}: {
  s: StoredSession;
  active: boolean;
  running: boolean;
  unread: boolean;
  now: number;
  onSelect: () => void;
}) {
  const showUnread = !running && unread && !active;
  return (
    <li>
      <button
        type="button"
        data-testid="session-row"
        data-session={s.id}
        aria-current={active ? "true" : undefined}
        title={new Date(s.mtime_ms).toLocaleString()}
        onClick={onSelect}
        className={cx(
          "flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm",
          active ? "bg-accent text-fg" : "text-fg/85 hover:bg-accent/60",
        )}
      >
        <BackendLogo backend={s.source} className="h-3.5 w-3.5" />
        <span className={cx("min-w-0 flex-1 truncate", showUnread && "font-semibold")}>{sessionLabel(s)}</span>
        {running ? (
          <Spinner label="Working" className="text-brand" />
        ) : showUnread ? (
          <span role="status" aria-label="Unread" className="h-2 w-2 rounded-full bg-brand" />
        ) : (
          <span className="shrink-0 text-xs text-muted">{relativeAge(s.mtime_ms, now)}</span>
        )}
      </button>
    </li>
  );
}

function NavItem({ label, icon: Icon, active, onClick }: { label: string; icon: LucideIcon; active: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      aria-current={active ? "page" : undefined}
      className={cx(
        "flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-sm",
        active ? "bg-accent font-medium text-fg" : "text-fg/85 hover:bg-accent/60",
      )}
    >
      <Icon className="h-4 w-4 text-muted" />
      {label}
    </button>
  );
}

const readSessions = () =>
  listSessions().catch((e): StoredSession[] => {
    console.error("[sessions] failed", e);
    return [];
  });
const readAccount = () =>
  invoke("corvane_user").then((u): CorvaneUser | null => (u && typeof u === "object" ? u : null), () => null);
const readVersion = () => appVersion().then((v) => (typeof v === "string" ? v : null), () => null);

/** A first read asked before the sidebar exists, and its answer once it came. */
interface Ahead<T> {
  read: Promise<T>;
  value?: { v: T };
}
function ahead<T>(read: Promise<T>): Ahead<T> {
  const a: Ahead<T> = { read };
  void read.then((v) => (a.value = { v }));
  return a;
}
/** A read's value, or until its first answer, what was asked ahead. */
function orAhead<T>(value: T | undefined, a: Ahead<T> | undefined): T | undefined {
  return value !== undefined ? value : a?.value?.v;
}
let early: { sessions: Ahead<StoredSession[]>; account: Ahead<CorvaneUser | null>; version: Ahead<string | null> } | null = null;

/**
 * Asks the sidebar's first reads (the stored chats, the account, the version)
 * now, beside the start-up questions, when the main shell is the likely first
 * screen: they answer while start-up waits on its probes, and the shell's first
 * frame shows them instead of placeholders that fill in a moment later.
 */
export function askSidebarAhead(): void {
  early ??= { sessions: ahead(readSessions()), account: ahead(readAccount()), version: ahead(readVersion()) };
}

/** Forgets what was asked ahead (onboarding opened instead: the account may change before the sidebar shows). */
export function dropSidebarAhead(): void {
  early = null;
}

export function Sidebar(p: SidebarProps) {
  // What was asked ahead serves the first read and the first frame, once.
  const [first] = useState(() => early);
  useEffect(() => {
    if (early === first) early = null;
  }, [first]);
  const taken = useRef(new Set<string>());
  const once = <T,>(k: string, a: Ahead<T> | undefined): Promise<T> | undefined => {
    if (!a || taken.current.has(k)) return undefined;
    taken.current.add(k);
    return a.read;
  };
  // Read again whenever the shell says the stored chats or the account may have changed.
  const stored = useNative(
    () => once("sessions", first?.sessions) ?? readSessions(),
    // refreshKey is the shell's word that the list or the account may have changed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [p.refreshKey],
  );
  const account = useNative(
    () => once("account", first?.account) ?? readAccount(),
    // refreshKey is the shell's word that the list or the account may have changed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [p.refreshKey],
  );
  // Read once; `first` never changes.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const appVer = useNative(() => once("version", first?.version) ?? readVersion(), []);
  const storedValue = orAhead(stored.value, first?.sessions);
  const sessions = storedValue ?? [];
  // Placeholders only until the first answer: a later read keeps what is shown.
  const loading = storedValue === undefined;
  const user = orAhead(account.value, first?.account) ?? null;
  const version = orAhead(appVer.value, first?.version) ?? null;
  const [now] = useNow();
  const { backends } = useBackends();

  const shown = sessions.slice(0, SIDEBAR_LIMIT);
  const groups = groupByAge(shown, now);
  const email = typeof user?.email === "string" && user.email ? user.email : null;
  const k = p.view.kind;

  return (
    <aside
      data-testid="sidebar"
      data-state={p.open ? "expanded" : "collapsed"}
      inert={!p.open}
      className="relative shrink-0 overflow-hidden transition-[width] duration-200"
      style={{ width: p.open ? "16rem" : 0 }}
    >
      <div
        className="absolute inset-y-0 left-0 flex w-64 flex-col border-r border-line bg-panel transition-transform duration-200"
        style={{ transform: p.open ? "none" : "translateX(-100%)" }}
      >
        <div data-drag-region className="px-3 pb-2 pt-10">
          <div className="flex items-stretch">
            <Button
              variant="outline"
              className="flex-1 justify-start rounded-r-none"
              data-testid="new-chat"
              data-backend={p.selectedBackend}
              onClick={() => p.onNewChat()}
            >
              <BackendLogo backend={p.selectedBackend} />
              <Plus className="h-3.5 w-3.5" />
              New chat
            </Button>
            <DropdownMenu.Root>
              <DropdownMenu.Trigger asChild>
                <Button variant="outline" className="rounded-l-none border-l-0 px-2" aria-label="Choose backend">
                  <ChevronDown className="h-4 w-4" />
                </Button>
              </DropdownMenu.Trigger>
              <DropdownMenu.Portal>
                {/* The new chat's composer keeps the caret: focus does not go back to the button. */}
                <MenuContent align="end" sideOffset={4} className="min-w-48" onCloseAutoFocus={(e) => e.preventDefault()}>
                  <DropdownMenu.Label className="px-2 py-1 text-xs text-muted">Choose backend</DropdownMenu.Label>
                  {BACKENDS.map((b) => (
                    <MenuItem key={b} onSelect={() => p.onNewChat(b)}>
                      <BackendLogo backend={b} />
                      New chat with {labelOf(backends, b)}
                    </MenuItem>
                  ))}
                </MenuContent>
              </DropdownMenu.Portal>
            </DropdownMenu.Root>
          </div>
        </div>

        <nav className="space-y-0.5 px-3 py-1">
          {MENU_VIEWS.filter((v) => VIEWS[v].sidebar).map((v) => (
            <NavItem key={v} label={VIEWS[v].label} icon={VIEWS[v].icon} active={rowKind(p.view) === v} onClick={() => p.onOpenView(v)} />
          ))}
        </nav>

        <div className="min-h-0 flex-1 overflow-y-auto px-3 pb-2">
          {loading && sessions.length === 0 ? (
            <section aria-label="Chats" className="mt-3">
              <h3 className="px-2 pb-1 text-xs font-medium text-muted">Chats</h3>
              {PLACEHOLDER_WIDTHS.map((w) => (
                <div key={w} data-testid="session-placeholder" className="px-2 py-2">
                  <div className="h-3 animate-pulse rounded bg-accent" style={{ width: w }} />
                </div>
              ))}
            </section>
          ) : sessions.length > 0 ? (
            <section aria-label="Chats" className="mt-3">
              <h3 className="px-2 pb-1 text-xs font-medium text-muted">Chats</h3>
              {groups.map((g) => (
                <div key={g.group} data-testid="age-group" data-group={g.group} className="mb-2">
                  <h4 className="px-2 py-1 text-[11px] font-medium uppercase tracking-wide text-muted">{g.group}</h4>
                  <ul className="space-y-0.5">
                    {g.items.map((s) => (
                      <SessionRow
                        key={s.id}
                        s={s}
                        now={now}
                        active={k === "chat" && s.id === p.activeSessionId}
                        running={p.running.has(s.id)}
                        unread={p.unread.has(s.id)}
                        onSelect={() => p.onSelectSession(s.id, s.source)}
                      />
                    ))}
                  </ul>
                </div>
              ))}
            </section>
          ) : null}
        </div>

        <footer className="border-t border-line px-3 py-2">
          {email ? (
            <DropdownMenu.Root>
              <DropdownMenu.Trigger asChild>
                <button type="button" data-testid="account-row" className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-accent">
                  <UserRound className="h-4 w-4 text-muted" />
                  <span className="truncate">{email}</span>
                </button>
              </DropdownMenu.Trigger>
              <DropdownMenu.Portal>
                <MenuContent side="top" align="start" sideOffset={4} className="min-w-48">
                  <MenuItem onSelect={p.onHelp}>
                    <HelpCircle className="h-4 w-4" /> Help
                  </MenuItem>
                  <MenuItem onSelect={() => p.onOpenView("settings")}>
                    <VIEWS.settings.icon className="h-4 w-4" /> {VIEWS.settings.label}
                  </MenuItem>
                  <MenuItem danger onSelect={p.onSignOut}>
                    <LogOut className="h-4 w-4" /> Sign out
                  </MenuItem>
                  <DropdownMenu.Separator className="my-1 h-px bg-line" />
                  <div className="px-2 py-1 text-xs text-muted">ZudoZudevu v{version ?? "—"}</div>
                </MenuContent>
              </DropdownMenu.Portal>
            </DropdownMenu.Root>
          ) : (
            <div data-testid="account-row" className="flex items-center gap-2 px-2 py-1.5 text-sm text-muted">
              <Bot className="h-4 w-4" />
              Not signed in
            </div>
          )}
          <p className="mt-2 px-2 text-[10px] leading-snug text-muted">{NOTICE}</p>
        </footer>
      </div>
    </aside>
  );
}
