// The window once the gate is open: the shell's parts wired to the page's
// navigation, chats and back-ends.
import { lazy, Suspense } from "react";
import { type Backends, isReady, readyBackends } from "../boot/backends";
import { type ChatRuntimes, activeOf, runningSessions, unreadSessions, type RuntimesState } from "../chat/runtimes";
import * as H from "../nav/history";
import { HELP_PROMPT } from "../nav/prompts";
import type { Navigation } from "../root/useNavigation";
import type { ViewNav } from "../views/registry";
import { UpdateBanner } from "../update/UpdateBanner";
import { SHELL_UPDATE_SCHEDULE, UpdaterProvider } from "../update/UpdaterProvider";
import { Shell } from "./Shell";
import { ViewHost } from "./ViewHost";

// Install and sign-in are needed only while a back-end is not ready: their own chunk.
const BackendCard = lazy(() => import("../dialogs/BackendCard").then((m) => ({ default: m.BackendCard })));

export interface MainWindowProps {
  store: ChatRuntimes;
  chats: RuntimesState;
  nav: Navigation;
  backends: Backends;
  cwd: string | null;
  refreshKey: number;
  paletteOpen: boolean;
  setPaletteOpen: (open: boolean) => void;
  sidebarOpen: boolean;
  toggleSidebar: () => void;
  reprobeBackends: () => Promise<unknown>;
  signOut: () => void;
}

export function MainWindow(p: MainWindowProps) {
  const { nav, backends, store } = p;
  const { cur } = nav;
  const active = activeOf(p.chats);
  const selected = cur.backend;
  const closeThen =
    <A extends unknown[]>(fn: (...a: A) => void) =>
    (...a: A) => {
      p.setPaletteOpen(false);
      fn(...a);
    };
  const reprobe = () => void p.reprobeBackends();

  const viewNav: ViewNav = {
    openChat: nav.openChatWith,
    open: nav.pushView,
    back: nav.goBack,
    openSession: nav.openSession,
  };

  const shell = (
    <Shell
      sidebar={{
        open: p.sidebarOpen,
        view: cur.view,
        activeSessionId: active.sessionId,
        running: runningSessions(p.chats),
        unread: unreadSessions(p.chats),
        selectedBackend: selected,
        refreshKey: p.refreshKey,
        onNewChat: (b) => nav.startNewChat(b ?? selected),
        onOpenView: (kind) => nav.setView({ kind }),
        onSelectSession: nav.openSession,
        onSignOut: p.signOut,
        onHelp: () => nav.openChatWith(HELP_PROMPT),
      }}
      palette={{
        open: p.paletteOpen,
        onOpenChange: p.setPaletteOpen,
        readyBackends: readyBackends(backends),
        onNewChat: closeThen(nav.startNewChat),
        onChangeView: closeThen(nav.setView),
        onSelectSession: closeThen(nav.openSession),
      }}
      header={{
        sidebarOpen: p.sidebarOpen,
        onToggleSidebar: p.toggleSidebar,
        canBack: H.canBack(nav.history),
        canForward: H.canForward(nav.history),
        onBack: nav.goBack,
        onForward: nav.goForward,
        view: cur.view,
        messages: active.messages,
        selectedBackend: selected,
      }}
    >
      <ViewHost
        view={cur.view}
        nav={viewNav}
        chatProps={{
          chat: active,
          ops: store,
          ready: isReady(backends[active.backend]),
          installed: backends[active.backend].installed,
          cwd: p.cwd,
          onSwitchBackend: nav.switchBackend,
          reprobeBackends: p.reprobeBackends,
          backendCard: (
            <Suspense fallback={null}>
              <BackendCard
                key={active.backend}
                backend={active.backend}
                installed={backends[active.backend].installed}
                backends={backends}
                onSwitchBackend={nav.switchBackend}
                onSignedIn={reprobe}
                onInstalled={reprobe}
              />
            </Suspense>
          ),
        }}
        onBackToChat={() => nav.setView({ kind: "chat" })}
      />
    </Shell>
  );

  // The update flow lives exactly as long as the main window.
  return (
    <UpdaterProvider schedule={SHELL_UPDATE_SCHEDULE}>
      {shell}
      <UpdateBanner />
    </UpdaterProvider>
  );
}
