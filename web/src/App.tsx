// The page's root: start-up and the gate, the history, chats, zoom, keys, menu
// events, link interception and theme live here from the first moment; what
// fills the window is the boot splash, onboarding or the shell.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Toaster } from "sonner";
import { invoke } from "./bridge";
import { openUrl, setZoom } from "./bridge/shell";
import type { BackendId, Settings, SkillRecord } from "./bridge/types";
import { useListen } from "./bridge/useListen";
import { BootSplash } from "./boot/BootSplash";
import { useBoot } from "./boot/useBoot";
import { ChatRuntimes, activeOf, runningSessions, unreadSessions, useRuntimes } from "./chat/runtimes";
import { TooltipProvider } from "./components/ui";
import * as H from "./nav/history";
import { HELP_PROMPT, trySkillMessage } from "./nav/prompts";
import { applyTheme } from "./nav/theme";
import type { NavEntry, ViewKind } from "./nav/types";
import { ZOOM_KEY, clampZoom, parseZoom } from "./nav/zoom";
import { BackendCard } from "./dialogs/BackendCard";
import { RootErrorBoundary } from "./shell/ErrorBoundaries";
import { Onboarding } from "./shell/Onboarding";
import { Shell } from "./shell/Shell";
import { ViewHost } from "./shell/ViewHost";
import type { ViewProps } from "./views/types";
import { useDarkClass } from "./lib/useDarkClass";

export const DEFAULT_SETTINGS: Settings = {
  theme: "dark",
  backend: "claude",
  telemetryOptIn: false,
  notificationsEnabled: true,
  experimental: {},
};

const MENU_VIEWS = new Set(["skills", "artifacts", "automations", "wallets", "settings"]);

function readStorage(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeSidebarCookie(open: boolean) {
  document.cookie = `sidebar_state=${open ? "true" : "false"}; path=/; max-age=604800`;
}

export function App() {
  const dark = useDarkClass();
  return (
    <TooltipProvider>
      <RootErrorBoundary>
        <Root />
      </RootErrorBoundary>
      <Toaster theme={dark ? "dark" : "light"} richColors closeButton position="bottom-right" />
    </TooltipProvider>
  );
}

function Root() {
  const store = useMemo(() => new ChatRuntimes(), []);
  const chats = useRuntimes(store);
  const active = activeOf(chats);

  const [history, setHistory] = useState<H.History>(H.initialHistory);
  const cur = H.current(history);
  const historyRef = useRef(history);
  historyRef.current = history;
  const [settings, setSettingsState] = useState<Settings | null>(null);
  const settingsRef = useRef<Settings | null>(null);
  const setSettings = (s: Settings) => {
    settingsRef.current = s;
    setSettingsState(s);
  };
  const [refreshKey, setRefreshKey] = useState(0);
  const bumpRefresh = useCallback(() => setRefreshKey((n) => n + 1), []);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [sidebarOpen, setSidebarOpen] = useState(true);

  // ---- back-end selection -------------------------------------------------
  const selectBackend = useCallback(
    (b: BackendId) => {
      setHistory((h) => {
        const c = H.current(h);
        return c.backend !== b ? H.replace(h, { ...c, backend: b }) : h;
      });
      const a = store.active;
      if (a.key && a.messages.length === 0 && !a.sessionId) store.setBackend(b);
    },
    [store],
  );

  const boot = useBoot(selectBackend);
  const bootRef = useRef(boot);
  bootRef.current = boot;

  const persistDefaultBackend = useCallback((b: BackendId) => {
    const s = settingsRef.current;
    if (!s || s.backend === b) return;
    const next = { ...s, backend: b };
    settingsRef.current = next;
    setSettingsState(next);
    invoke("save_settings", { settings: next }).catch((e) => console.error("[save_settings] backend default", e));
  }, []);

  // ---- navigation operations ---------------------------------------------
  const setView = useCallback((view: ViewKind) => {
    setHistory((h) => {
      const c = H.current(h);
      return c.view.kind !== view.kind ? H.push(h, { ...c, view }) : h;
    });
  }, []);

  const pushView = useCallback((view: ViewKind) => {
    setHistory((h) => H.push(h, { ...H.current(h), view }));
  }, []);

  const goBack = useCallback(() => setHistory(H.back), []);
  const goForward = useCallback(() => setHistory(H.forward), []);

  const startNewChat = useCallback(
    (b: BackendId) => {
      const key = store.startNewChat(b);
      setHistory((h) => H.push(h, { view: { kind: "chat" }, sessionId: null, backend: b, chatKey: key }));
      persistDefaultBackend(b);
      return key;
    },
    [store, persistDefaultBackend],
  );

  const openSession = useCallback(
    (id: string, source: BackendId) => {
      const key = store.openSession(id, source);
      setHistory((h) => H.push(h, { view: { kind: "chat" }, sessionId: id, backend: source, chatKey: key }));
    },
    [store],
  );

  const switchBackend = useCallback(
    (b: BackendId) => {
      const a = store.active;
      if (a.messages.length > 0 || a.sessionId) {
        startNewChat(b);
        return;
      }
      store.setBackend(b);
      selectBackend(b);
      persistDefaultBackend(b);
    },
    [store, startNewChat, selectBackend, persistDefaultBackend],
  );

  const newChatEntry = useCallback(() => {
    setHistory((h) => H.push(h, { view: { kind: "chat" }, sessionId: null, backend: H.current(h).backend }));
  }, []);

  const openChatWith = useCallback(
    (prompt: string) => {
      startNewChat(H.current(historyRef.current).backend);
      store.send(prompt);
    },
    [store, startNewChat],
  );
  const signOut = useCallback(() => {
    invoke("run_corvane", { args: ["logout"] }).catch(() => {});
    bootRef.current.setCorvaneAuthed(false);
    bootRef.current.setNeedsOnboarding(true);
    setView({ kind: "chat" });
  }, [setView]);

  const markNotAuthed = useCallback((b: BackendId) => {
    if (b === "claude") bootRef.current.setClaudeAuthed(false);
    else bootRef.current.setCodexAuthed(false);
  }, []);

  const signOutBackend = useCallback(
    async (b: BackendId) => {
      await invoke("logout_backend", { name: b }).catch((e) => console.error("[logout_backend]", e));
      markNotAuthed(b);
    },
    [markNotAuthed],
  );

  const onSettingsChanged = useCallback(
    (s: Settings) => {
      setSettings(s);
      const a = store.active;
      if (s.backend !== H.current(historyRef.current).backend && a.messages.length === 0) switchBackend(s.backend);
    },
    [store, switchBackend],
  );

  store.inputs = {
    cwd: () => bootRef.current.cwd,
    onAuthExpired: markNotAuthed,
    onSessionsChanged: bumpRefresh,
  };

  // ---- chat sync: the current chat entry always has a live runtime ---------
  useEffect(() => {
    if (cur.view.kind !== "chat") return;
    if (cur.chatKey && store.hasRuntime(cur.chatKey)) {
      store.setActive(cur.chatKey);
      return;
    }
    const key = cur.sessionId ? store.openSession(cur.sessionId, cur.backend) : store.startNewChat(cur.backend);
    if (key !== cur.chatKey) {
      setHistory((h) => (H.current(h) === cur ? H.replace(h, { ...cur, chatKey: key }) : h));
    }
  }, [cur, store]);

  // ---- settings and theme --------------------------------------------------
  useEffect(() => {
    let alive = true;
    invoke("load_settings")
      .then((s) => ({ ...DEFAULT_SETTINGS, ...(s && typeof s === "object" ? s : {}) }))
      .catch(() => DEFAULT_SETTINGS)
      .then((s) => alive && setSettings(s));
    return () => {
      alive = false;
    };
  }, []);

  const theme = settings?.theme;
  useEffect(() => (theme ? applyTheme(theme) : undefined), [theme]);

  // ---- sidebar refresh -----------------------------------------------------
  useListen("automation-event", (e) => {
    if (e.payload && typeof e.payload === "object" && e.payload.status === "done") bumpRefresh();
  });
  useEffect(() => {
    if (cur.view.kind !== "chat") return;
    if (active.status !== "ready" && !active.sessionId) return;
    const t = setTimeout(bumpRefresh, 250);
    return () => clearTimeout(t);
  }, [cur.view.kind, active.status, active.sessionId, bumpRefresh]);

  // ---- zoom ----------------------------------------------------------------
  useEffect(() => {
    const stored = readStorage(ZOOM_KEY);
    if (stored == null) return;
    const n = parseFloat(stored);
    if (Number.isFinite(n) && n !== 1) setZoom(n).catch(() => {});
  }, []);

  const changeZoom = useCallback((value: number) => {
    const f = clampZoom(value);
    try {
      localStorage.setItem(ZOOM_KEY, String(f));
    } catch {
      /* storage unavailable: the zoom still applies for this session */
    }
    setZoom(f).catch(() => {});
  }, []);

  const toggleSidebar = useCallback(() => {
    setSidebarOpen((o) => {
      writeSidebarCookie(!o);
      return !o;
    });
  }, []);

  // ---- keyboard --------------------------------------------------------------
  const keyOps = useRef({ goBack, goForward, changeZoom, toggleSidebar, pushView });
  keyOps.current = { goBack, goForward, changeZoom, toggleSidebar, pushView };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!e.metaKey && !e.ctrlKey) return;
      const ops = keyOps.current;
      const zoomNow = parseZoom(readStorage(ZOOM_KEY));
      switch (e.key) {
        case "k":
        case "K":
          setPaletteOpen((o) => !o);
          break;
        case "3":
          ops.pushView({ kind: "artifacts" });
          break;
        case "[":
          ops.goBack();
          break;
        case "]":
          ops.goForward();
          break;
        case "=":
        case "+":
          ops.changeZoom(zoomNow + 0.1);
          break;
        case "-":
        case "_":
          ops.changeZoom(zoomNow - 0.1);
          break;
        case "0":
          ops.changeZoom(1);
          break;
        case "b":
          ops.toggleSidebar();
          break;
        default:
          return;
      }
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // ---- application menu ------------------------------------------------------
  useListen("menu:command_palette", () => setPaletteOpen((o) => !o));
  useListen("menu:preferences", () => setView({ kind: "settings" }));
  useListen("menu:new_chat", () => newChatEntry());
  useListen("menu:view", (e) => {
    const v = e.payload;
    if (v === "chat") newChatEntry();
    else if (typeof v === "string" && MENU_VIEWS.has(v)) setView({ kind: v } as ViewKind);
  });
  useListen("menu:nav", (e) => {
    if (e.payload === "back") goBack();
    else if (e.payload === "forward") goForward();
  });
  useListen("menu:open_url", (e) => {
    if (typeof e.payload === "string") openUrl(e.payload).catch(() => {});
  });

  // ---- web links open in the system browser ----------------------------------
  useEffect(() => {
    const onClick = (e: MouseEvent) => {
      if (e.defaultPrevented) return;
      const target = e.target as Element | null;
      const link = target?.closest?.("a[href]");
      if (!link) return;
      const href = link.getAttribute("href") ?? "";
      if (!/^https?:\/\//i.test(href)) return;
      e.preventDefault();
      e.stopPropagation();
      openUrl(href).catch((err) => console.error("[openUrl]", err));
    };
    document.addEventListener("click", onClick, true);
    return () => document.removeEventListener("click", onClick, true);
  }, []);

  // ---- what fills the window --------------------------------------------------
  if (boot.booting) return <BootSplash message={boot.bootMessage} />;
  if (boot.needsOnboarding) return <Onboarding onComplete={() => void boot.completeOnboarding()} />;

  const selected = cur.backend;
  const ready = (b: BackendId) =>
    b === "claude" ? !!boot.claudeOk && boot.claudeAuthed : !!boot.codexOk && boot.codexAuthed;
  const readyBackends = (["claude", "codex"] as const).filter(ready);
  const closeThen =
    <A extends unknown[]>(fn: (...a: A) => void) =>
    (...a: A) => {
      setPaletteOpen(false);
      fn(...a);
    };

  const viewProps: ViewProps = {
    view: cur.view,
    selectedBackend: selected,
    onOpenChat: openChatWith,
    onSelectSkill: (name) => pushView({ kind: "skill-detail", name }),
    onCloseDetail: () => {
      if (cur.view.kind === "skill-detail") goBack();
    },
    onTrySkill: (skill: SkillRecord) => openChatWith(trySkillMessage(skill)),
    onOpenSession: openSession,
    onSelectArtifact: (a) => pushView({ kind: "artifact-detail", slug: a.slug, title: a.title }),
    claudeAuthed: boot.claudeAuthed,
    codexAuthed: boot.codexAuthed,
    onSignOutBackend: (b) => void signOutBackend(b),
    onSettingsChanged,
  };

  return (
    <Shell
      sidebar={{
        open: sidebarOpen,
        view: cur.view,
        activeSessionId: active.sessionId,
        running: runningSessions(chats),
        unread: unreadSessions(chats),
        selectedBackend: selected,
        refreshKey,
        onNewChat: (b) => startNewChat(b ?? selected),
        onOpenSkills: () => setView({ kind: "skills" }),
        onOpenAutomations: () => setView({ kind: "automations" }),
        onOpenArtifacts: () => setView({ kind: "artifacts" }),
        onOpenWallets: () => setView({ kind: "wallets" }),
        onOpenSettings: () => setView({ kind: "settings" }),
        onSelectSession: openSession,
        onSignOut: signOut,
        onHelp: () => openChatWith(HELP_PROMPT),
      }}
      palette={{
        open: paletteOpen,
        onOpenChange: setPaletteOpen,
        readyBackends,
        onNewChat: closeThen(startNewChat),
        onChangeView: closeThen(setView),
        onSelectSession: closeThen(openSession),
      }}
      header={{
        sidebarOpen,
        onToggleSidebar: toggleSidebar,
        canBack: H.canBack(history),
        canForward: H.canForward(history),
        onBack: goBack,
        onForward: goForward,
        view: cur.view,
        messages: active.messages,
        selectedBackend: selected,
      }}
    >
      <ViewHost
        view={cur.view}
        viewProps={viewProps}
        chatProps={{
          chat: active,
          ops: store,
          ready: ready(active.backend),
          installed: active.backend === "claude" ? !!boot.claudeOk : !!boot.codexOk,
          cwd: boot.cwd,
          onSwitchBackend: switchBackend,
          reprobeBackends: boot.reprobeBackends,
          backendCard: (
            <BackendCard
              key={active.backend}
              backend={active.backend}
              installed={active.backend === "claude" ? !!boot.claudeOk : !!boot.codexOk}
              options={[
                { id: "claude", installed: !!boot.claudeOk, authed: boot.claudeAuthed },
                { id: "codex", installed: !!boot.codexOk, authed: boot.codexAuthed },
              ]}
              onSwitchBackend={switchBackend}
              onSignedIn={() => void boot.reprobeBackends()}
              onInstalled={() => void boot.reprobeBackends()}
            />
          ),
        }}
        onBackToChat={() => setView({ kind: "chat" })}
      />
    </Shell>
  );
}

export type { NavEntry };
