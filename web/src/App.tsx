// The page's root: start-up and the gate, then the main window. Each concern
// (settings, navigation, back-ends, zoom, keys, menu events, links) is a hook
// of its own in root/; rendering only reads their values.
import { useCallback, useEffect, useMemo } from "react";
import { Toaster } from "sonner";
import type { BackendId, Settings } from "./bridge/records";
import { BootSplash } from "./boot/BootSplash";
import { anyConsentAcknowledged, useBoot } from "./boot/useBoot";
import { COMPOSER_CLEARANCE } from "./chat/ChatView";
import { activeOf, useRuntimes } from "./chat/runtimes";
import * as H from "./nav/history";
import { TooltipProvider } from "./components/ui";
import { useDarkClass } from "./lib/useDarkClass";
import { RootErrorBoundary } from "./shell/ErrorBoundaries";
import { MainWindow } from "./shell/MainWindow";
import { dropSidebarAhead } from "./shell/Sidebar";
import { OnboardingGate, preloadOnboarding } from "./shell/OnboardingGate";
import { BackendsProvider, useBackendReadiness } from "./root/useBackendReadiness";
import { useChatInputs, useChatStore } from "./root/useChatStore";
import { useChrome } from "./root/useChrome";
import { useExternalLinks } from "./root/useExternalLinks";
import { useKeys } from "./root/useKeys";
import { useMenuEvents } from "./root/useMenuEvents";
import { useNavigation } from "./root/useNavigation";
import { SettingsProvider, useSettingsOwner } from "./root/useSettings";
import { useSidebarRefresh } from "./root/useSidebarRefresh";
import { useZoom } from "./root/useZoom";
import { useMenuCheckAway } from "./update/UpdaterProvider";

export function App() {
  const dark = useDarkClass();
  return (
    <TooltipProvider>
      <RootErrorBoundary>
        <Root />
      </RootErrorBoundary>
      {/* Above the chat's composer while it is shown, never over it. */}
      <Toaster
        theme={dark ? "dark" : "light"}
        richColors
        closeButton
        position="bottom-right"
        offset={{ bottom: `calc(24px + var(${COMPOSER_CLEARANCE}, 0px))` }}
      />
    </TooltipProvider>
  );
}

function Root() {
  const store = useChatStore();
  const chats = useRuntimes(store);
  const settings = useSettingsOwner();
  const nav = useNavigation(store, settings.persistDefaultBackend);
  const boot = useBoot(nav.selectBackend);
  const { setView, switchBackend, latest } = nav;
  const readiness = useBackendReadiness(
    boot,
    useCallback(() => setView({ kind: "chat" }), [setView]),
  );
  const { refreshKey, bumpRefresh } = useSidebarRefresh(nav.cur.view.kind, activeOf(chats));
  useChatInputs(store, boot.cwd, readiness.markNotAuthed, bumpRefresh);

  const chrome = useChrome();
  const changeZoom = useZoom();
  useKeys({ ...nav, changeZoom, togglePalette: chrome.togglePalette, toggleSidebar: chrome.toggleSidebar });
  useMenuEvents(nav, chrome.togglePalette);
  useExternalLinks();
  // Before the main window (and its update flow) is shown, a menu check still gets an answer.
  useMenuCheckAway(boot.booting || !!boot.needsOnboarding);

  // A new default back-end saved in the settings moves an empty chat along with it.
  const { save } = settings;
  const saveSettings = useCallback(
    async (change: Partial<Settings>) => {
      const s = await save(change);
      if (s.backend !== H.current(latest.current).backend && store.active.messages.length === 0) {
        switchBackend(s.backend);
      }
      return s;
    },
    [save, switchBackend, latest, store],
  );
  const settingsStore = useMemo(() => ({ settings: settings.settings, save: saveSettings }), [settings.settings, saveSettings]);

  // A first run is all but sure to open onboarding: its chunk loads while
  // start-up waits on its probes.
  useEffect(() => {
    if (!anyConsentAcknowledged()) preloadOnboarding();
  }, []);

  // Onboarding instead of the shell: what the sidebar asked ahead may be out of
  // date (the account) by the time the shell shows.
  useEffect(() => {
    if (boot.needsOnboarding) dropSidebarAhead();
  }, [boot.needsOnboarding]);

  const { backends, signOutBackend } = readiness;
  const backendsInfo = useMemo(() => ({ backends, signOutBackend: (b: BackendId) => void signOutBackend(b) }), [backends, signOutBackend]);

  let body;
  if (boot.booting) body = <BootSplash message={boot.bootMessage} />;
  else if (boot.needsOnboarding)
    body = (
      <OnboardingGate
        onComplete={() => void boot.completeOnboarding()}
        takeStartupProbe={boot.takeStartupProbe}
        peekStartupProbe={boot.peekStartupProbe}
      />
    );
  else
    body = (
      <MainWindow
        store={store}
        chats={chats}
        nav={nav}
        backends={backends}
        cwd={boot.cwd}
        refreshKey={refreshKey}
        paletteOpen={chrome.paletteOpen}
        setPaletteOpen={chrome.setPaletteOpen}
        sidebarOpen={chrome.sidebarOpen}
        toggleSidebar={chrome.toggleSidebar}
        reprobeBackends={boot.reprobeBackends}
        signOut={readiness.signOut}
      />
    );
  // The back-ends and the settings, for every part of the window.
  return (
    <BackendsProvider value={backendsInfo}>
      <SettingsProvider value={settingsStore}>{body}</SettingsProvider>
    </BackendsProvider>
  );
}
