// Which back-ends can take a chat, and the sign-outs that change it.
import { createContext, useCallback, useContext } from "react";
import { invoke } from "../bridge";
import type { BackendId } from "../bridge/records";
import { type Backends, NO_BACKENDS, labelOf } from "../boot/backends";
import type { BootState } from "../boot/useBoot";
import { useLatest } from "../lib/useLatest";

export function useBackendReadiness(boot: BootState, onSignedOut: () => void) {
  const latest = useLatest(boot);

  const markNotAuthed = useCallback((b: BackendId) => latest.current.setBackendAuthed(b, false), [latest]);

  const signOutBackend = useCallback(
    async (b: BackendId) => {
      await invoke("logout_backend", { name: b }).catch((e) => console.error("[logout_backend]", e));
      markNotAuthed(b);
    },
    [markNotAuthed],
  );

  /** Out of the Corvane account: back to onboarding. */
  const signOut = useCallback(() => {
    invoke("run_corvane", { args: ["logout"] }).catch(() => {});
    latest.current.setCorvaneAuthed(false);
    latest.current.setNeedsOnboarding(true);
    onSignedOut();
  }, [latest, onSignedOut]);

  return { backends: boot.backends ?? NO_BACKENDS, markNotAuthed, signOutBackend, signOut };
}

/** The back-ends as the window knows them, and the sign-out of one, for any view. */
export interface BackendsInfo {
  backends: Backends;
  signOutBackend(b: BackendId): void;
}

const BackendsContext = createContext<BackendsInfo>({ backends: NO_BACKENDS, signOutBackend: () => {} });
export const BackendsProvider = BackendsContext.Provider;
export const useBackends = (): BackendsInfo => useContext(BackendsContext);

/** The name a back-end goes by, as the native side last listed it. */
export const useBackendLabel = (id: string): string => labelOf(useBackends().backends, id);
