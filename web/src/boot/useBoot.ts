// Start-up: the CLI check, the probes under a time limit, the instructions for
// the agents, and the gate between onboarding and the main shell.
import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { invoke } from "../bridge";
import { isPermissionGranted, requestPermission } from "../bridge/shell";
import type { BackendId, BackendStatus } from "../bridge/records";
import { useLatest } from "../lib/useLatest";
import { type Backends, NO_BACKENDS, backendsOf, isReady, preferredBackend, withAuthed } from "./backends";
import { PROJECT_PROMPT } from "./prompt";

export const CONSENT_ACK_PREFIX = "corvane-agents:disclaimers-ack-";
export const BOOT_TIMEOUT_MS = 12_000;
export const CLI_NOT_FOUND =
  "Corvane CLI not found. The app bundle's `cv` sidecar should be on PATH automatically — try reinstalling the app from the DMG.";
export const BOOT_TIMED_OUT = "Startup timed out — continuing to setup.";

export interface BootFields {
  bootMessage: string;
  bootError: string | null;
  cwd: string | null;
  needsOnboarding: boolean | null;
  corvaneAuthed: boolean;
  /** Null until the first probe answered (or start-up gave up on it). */
  backends: Backends | null;
  cliFound: boolean | null;
}

export interface BootState extends BootFields {
  booting: boolean;
  setCorvaneAuthed(v: boolean): void;
  setNeedsOnboarding(v: boolean): void;
  setBackendAuthed(id: BackendId, authed: boolean): void;
  reprobeBackends(): Promise<BackendStatus[]>;
  completeOnboarding(preferred?: BackendId): Promise<void>;
  /** The start-up probes' answers for the onboarding that start-up opened; null once taken, and after a time-out. */
  takeStartupProbe(): Promise<StartupProbe> | null;
  /** The answers takeStartupProbe would give, once they are in; it takes nothing. */
  peekStartupProbe(): StartupProbe | null;
}

const START: BootFields = {
  bootMessage: "Booting…",
  bootError: null,
  cwd: null,
  needsOnboarding: null,
  corvaneAuthed: false,
  backends: null,
  cliFound: null,
};

export function consentAcknowledged(version: string | null): boolean {
  if (version == null) return false;
  try {
    return localStorage.getItem(CONSENT_ACK_PREFIX + version) === "yes";
  } catch {
    return false;
  }
}

/** Whether any consent version was ever acknowledged here; false on a first run (or without storage). */
export function anyConsentAcknowledged(): boolean {
  try {
    for (let i = 0; i < localStorage.length; i++) if (localStorage.key(i)?.startsWith(CONSENT_ACK_PREFIX)) return true;
  } catch {
    /* no storage: as on a first run */
  }
  return false;
}

const TIMED_OUT = Symbol("timed out");

/** What the start-up probes found; a failed probe gives its default. */
export interface StartupProbe {
  backends: BackendStatus[];
  authed: boolean;
  cwd: string | null;
  consent: string | null;
}

function runStartupProbes(): Promise<StartupProbe> {
  return Promise.all([
    invoke("list_backends").catch((): BackendStatus[] => []),
    invoke("check_corvane_auth").catch(() => false),
    invoke("get_app_cwd").catch(() => null),
    invoke("consent_version").catch(() => null),
  ]).then(([backends, authed, cwd, consent]) => ({
    backends: Array.isArray(backends) ? backends : [],
    authed: authed === true,
    cwd: typeof cwd === "string" && cwd !== "" ? cwd : null,
    consent: typeof consent === "string" ? consent : null,
  }));
}

/** The start-up questions in flight: the CLI check and the probes, with when they were asked. */
interface Asked {
  cli: Promise<unknown>;
  probes: Promise<StartupProbe>;
  at: number;
}
let early: Asked | null = null;

function ask(): Asked {
  return { cli: invoke("check_corvane_cli").catch(() => null), probes: runStartupProbes(), at: Date.now() };
}

/**
 * Asks the start-up questions now, before the first render: the programs they
 * start run while the page draws its first frame. The first start-up takes
 * these answers; without this call it asks them itself.
 */
export function askStartupQuestions(): void {
  early ??= ask();
}

export function useBoot(selectBackend: (b: BackendId) => void): BootState {
  const [f, setF] = useState<BootFields>(START);
  const update = useCallback((patch: Partial<BootFields>) => setF((s) => ({ ...s, ...patch })), []);
  const select = useLatest(selectBackend);
  // The start-up probes' answers, kept for the onboarding that start-up opens
  // (it asks the same questions a moment later); taken once.
  const handoff = useRef<Promise<StartupProbe> | null>(null);
  const handoffValue = useRef<StartupProbe | null>(null);

  useEffect(() => {
    let alive = true;
    (async () => {
      update({ bootMessage: "Checking Corvane CLI…" });
      // The CLI check and the probes run side by side: each of them starts a
      // program, and waiting for one before the others doubles the start. The
      // probes' answers count only once the CLI is found; their time limit runs
      // from when they start.
      const asked = early ?? ask();
      early = null;
      const { cli: cliCheck, probes } = asked;
      handoff.current = probes;
      let timer: ReturnType<typeof setTimeout> | undefined;
      const deadline = new Promise<typeof TIMED_OUT>((resolve) => {
        timer = setTimeout(() => resolve(TIMED_OUT), Math.max(0, asked.at + BOOT_TIMEOUT_MS - Date.now()));
      });
      const outcome = Promise.race([probes, deadline]);
      const cli = await cliCheck;
      if (!alive || cli == null) clearTimeout(timer);
      if (!alive) return;
      if (cli == null) {
        update({ bootError: CLI_NOT_FOUND, cliFound: false, backends: NO_BACKENDS, needsOnboarding: true });
        return;
      }
      update({ cliFound: true, bootMessage: "Loading…" });

      const result = await outcome;
      clearTimeout(timer);
      if (!alive) return;
      if (result === TIMED_OUT) {
        // Onboarding asks again rather than wait on the same late answers.
        handoff.current = null;
        handoffValue.current = null;
        update({ bootError: BOOT_TIMED_OUT, backends: NO_BACKENDS, needsOnboarding: true });
        return;
      }
      const be = backendsOf(result.backends);
      invoke("set_project_instructions", { prompt: PROJECT_PROMPT }).catch((e) =>
        console.error("[set_project_instructions]", e),
      );
      const someReady = isReady(be.claude) || isReady(be.codex);
      const needsOnboarding = !(someReady && result.authed && consentAcknowledged(result.consent));
      if (!needsOnboarding) handoff.current = null;
      else handoffValue.current = result;
      update({ backends: be, corvaneAuthed: result.authed, cwd: result.cwd, needsOnboarding });
    })();
    return () => {
      alive = false;
    };
  }, [update]);

  // Every start-up problem is also raised as a notice.
  useEffect(() => {
    if (f.bootError) toast.error("Startup issue", { description: f.bootError });
  }, [f.bootError]);

  // The first time the back-ends are known, prefer Codex when only it is ready.
  const preferenceDone = useRef(false);
  useEffect(() => {
    if (preferenceDone.current || f.backends === null) return;
    preferenceDone.current = true;
    if (preferredBackend(f.backends) === "codex") select.current("codex");
  }, [f.backends, select]);

  // Signed out of the account: back to onboarding.
  useEffect(() => {
    if (f.needsOnboarding !== null && !f.corvaneAuthed && f.needsOnboarding !== true) {
      update({ needsOnboarding: true });
    }
  }, [f.needsOnboarding, f.corvaneAuthed, update]);

  // The gate opened: make sure notifications may be shown.
  useEffect(() => {
    if (f.needsOnboarding !== false) return;
    isPermissionGranted()
      .then((granted) => (granted ? undefined : requestPermission()))
      .catch(() => {});
  }, [f.needsOnboarding]);

  const reprobeBackends = useCallback(async () => {
    const list = await invoke("list_backends").catch((): BackendStatus[] => []);
    const safe = Array.isArray(list) ? list : [];
    update({ backends: backendsOf(safe) });
    return safe;
  }, [update]);

  const completeOnboarding = useCallback(async () => {
    handoff.current = null;
    handoffValue.current = null;
    const list = await reprobeBackends();
    select.current(preferredBackend(backendsOf(list)));
    update({ corvaneAuthed: true, needsOnboarding: false });
  }, [reprobeBackends, update, select]);

  return {
    ...f,
    booting: f.cliFound === null || f.backends === null || f.needsOnboarding === null,
    setCorvaneAuthed: useCallback((v: boolean) => update({ corvaneAuthed: v }), [update]),
    setNeedsOnboarding: useCallback((v: boolean) => update({ needsOnboarding: v }), [update]),
    setBackendAuthed: useCallback(
      (id: BackendId, authed: boolean) => setF((s) => (s.backends ? { ...s, backends: withAuthed(s.backends, id, authed) } : s)),
      [],
    ),
    reprobeBackends,
    completeOnboarding,
    takeStartupProbe: useCallback(() => {
      const p = handoff.current;
      handoff.current = null;
      handoffValue.current = null;
      return p;
    }, []),
    peekStartupProbe: useCallback(() => (handoff.current ? handoffValue.current : null), []),
  };
}
