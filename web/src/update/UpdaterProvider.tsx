// The page's one holder of the update flow: checks on a schedule and from the
// menu, downloads and installs with progress, restarts, and says what happened
// in two toasts. It lives with the main window; its state goes with it.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { listen, type Unlisten } from "../bridge";
import { checkForUpdate, downloadAndInstallUpdate, restartApp } from "../bridge/shell";
import { useListen } from "../bridge/useListen";
import { isAnnounced, setAnnounced, setDismissed } from "./flags";
import { applyProgress, failure, failureText, isBuildTree, isQuietFailure, mayCheckInBackground, progressText, type UpdateFlowState } from "./state";

export const CHECK_TOAST = "updater-check";
const BUILD_TREE_TITLE = "Updates apply to installed copies";
const BUILD_TREE_TEXT = "This build runs from its build tree, so there is nothing to check.";
export const DOWNLOAD_TOAST = "updater-download";

export interface UpdaterContextValue {
  state: UpdateFlowState;
  /** Asks the updater for a newer release, whatever the state. */
  check: () => Promise<void>;
  /** Downloads and installs the update found, then restarts; only while one is available. */
  install: () => Promise<void>;
  /** Restarts into the installed update. */
  restart: () => Promise<void>;
}

const UpdaterContext = createContext<UpdaterContextValue | null>(null);

export function useUpdaterContext(): UpdaterContextValue {
  const ctx = useContext(UpdaterContext);
  if (!ctx) throw new Error("useUpdaterContext must be used within UpdaterProvider");
  return ctx;
}

export interface UpdateSchedule {
  /** The first check, this long after the provider mounts. */
  firstCheckMs: number;
  /** Background checks after that, at this interval. */
  intervalMs: number;
  /** Whether the window gaining focus checks too. */
  checkOnFocus: boolean;
}

/** The main window's schedule: 3 s after it appears, every 6 hours, and on focus. */
export const SHELL_UPDATE_SCHEDULE: UpdateSchedule = {
  firstCheckMs: 3_000,
  intervalMs: 21_600_000,
  checkOnFocus: true,
};

export function UpdaterProvider({ schedule, children }: { schedule: UpdateSchedule; children: ReactNode }) {
  const [state, setState] = useState<UpdateFlowState>({ status: "idle" });
  // The state as last set, readable at once by handlers that run before the
  // next render (a second click, a focus event, a progress step).
  const cur = useRef(state);
  // Answers that arrive after the window went away are dropped.
  const alive = useRef(false);
  // Each check and install takes a number; only the newest one's outcome counts.
  const latest = useRef(0);
  // The running check was asked for from the menu.
  const manual = useRef(false);

  const put = useCallback((next: UpdateFlowState) => {
    cur.current = next;
    setState(next);
    react(next, manual);
  }, []);

  const fail = useCallback(
    (err: unknown, install = false) => {
      // A build run from its build tree has nothing to update: an answer, not an error.
      const text = failureText(err);
      if (!isBuildTree(text)) console.error("[updater]", text);
      put(failure(err, install));
    },
    [put],
  );

  const check = useCallback(async () => {
    const id = ++latest.current;
    put({ status: "checking" });
    try {
      const found = await checkForUpdate();
      if (!alive.current || id !== latest.current) return;
      put(found && typeof found === "object" ? { status: "available", update: found } : { status: "idle" });
    } catch (e) {
      if (alive.current && id === latest.current) fail(e);
    }
  }, [put, fail]);

  const restart = useCallback(async () => {
    try {
      await restartApp();
    } catch (e) {
      if (alive.current) fail(e, true);
    }
  }, [fail]);

  const install = useCallback(async () => {
    if (cur.current.status !== "available") return;
    const id = ++latest.current;
    const ours = () => alive.current && id === latest.current;
    put({ status: "downloading", downloaded: 0, total: null });
    let unlisten: Unlisten | undefined;
    try {
      // Listening before the download starts: no step can be missed.
      unlisten = await listen("updater-progress", (e) => {
        if (!ours()) return;
        const next = applyProgress(cur.current, e.payload);
        if (next !== cur.current) put(next);
      });
      if (!ours()) return;
      await downloadAndInstallUpdate();
    } catch (e) {
      if (ours()) fail(e, true);
      return;
    } finally {
      unlisten?.();
    }
    if (alive.current) await restart();
  }, [put, fail, restart]);

  useListen("menu:check_updates", () => {
    manual.current = true;
    setAnnounced(false);
    setDismissed(false);
    toast.loading("Checking for updates…", { id: CHECK_TOAST });
    void check();
  });

  useEffect(() => {
    alive.current = true;
    // Background checks, the first one included, leave a found, downloading or
    // installed update alone (a menu check may have found one already).
    const inBackground = () => {
      if (mayCheckInBackground(cur.current)) void check();
    };
    const first = setTimeout(inBackground, schedule.firstCheckMs);
    const every = setInterval(inBackground, schedule.intervalMs);
    if (schedule.checkOnFocus) window.addEventListener("focus", inBackground);
    return () => {
      alive.current = false;
      clearTimeout(first);
      clearInterval(every);
      window.removeEventListener("focus", inBackground);
      // The state goes with the window; so do the toasts that tell of it.
      toast.dismiss(CHECK_TOAST);
      toast.dismiss(DOWNLOAD_TOAST);
    };
  }, [check, schedule.firstCheckMs, schedule.intervalMs, schedule.checkOnFocus]);

  const value = useMemo(() => ({ state, check, install, restart }), [state, check, install, restart]);
  return <UpdaterContext.Provider value={value}>{children}</UpdaterContext.Provider>;
}

/** A menu check that failed: a build that is not an installed copy has nothing to check. */
function failedCheckToast(s: { message: string; raw: string }): void {
  if (isBuildTree(s.raw)) toast.info(BUILD_TREE_TITLE, { id: CHECK_TOAST, description: BUILD_TREE_TEXT });
  else toast.error("Couldn't check for updates", { id: CHECK_TOAST, description: s.message });
}

/** What the toasts say when the flow enters a state. */
function react(s: UpdateFlowState, manual: { current: boolean }): void {
  switch (s.status) {
    case "checking":
      toast.dismiss(DOWNLOAD_TOAST);
      break;
    case "available":
      // The banner tells of it; announced once per page load or menu check.
      if (isAnnounced()) break;
      setAnnounced(true);
      manual.current = false;
      toast.dismiss(CHECK_TOAST);
      toast.dismiss(DOWNLOAD_TOAST);
      break;
    case "downloading":
      toast.loading(progressText(s.downloaded, s.total), { id: DOWNLOAD_TOAST });
      break;
    case "ready":
      // The banner takes over; a spinner would claim the download still runs.
      toast.dismiss(DOWNLOAD_TOAST);
      break;
    case "idle":
      toast.dismiss(DOWNLOAD_TOAST);
      if (manual.current) {
        manual.current = false;
        toast.success("You're on the latest version", { id: CHECK_TOAST });
      }
      break;
    case "error":
      if (manual.current) {
        manual.current = false;
        failedCheckToast(s);
      } else if (s.install || !isQuietFailure(s.raw)) {
        toast.error("Update check failed", { id: DOWNLOAD_TOAST, description: s.message });
      } else {
        toast.dismiss(DOWNLOAD_TOAST);
      }
      break;
  }
}

/**
 * The menu's and the tray's "Check for Updates…" while the main window is not
 * shown (start-up, onboarding): the update flow lives with the main window,
 * but the question still gets an answer. Installing waits for the window.
 */
export function useMenuCheckAway(active: boolean): void {
  useListen("menu:check_updates", () => {
    if (!active) return;
    toast.loading("Checking for updates…", { id: CHECK_TOAST });
    checkForUpdate().then(
      (found) => {
        if (found && typeof found === "object")
          toast.info(`Version ${found.version} is available`, {
            id: CHECK_TOAST,
            description: "It can be installed once setup is finished.",
          });
        else toast.success("You're on the latest version", { id: CHECK_TOAST });
      },
      (e) => {
        const s = failure(e);
        if (!isBuildTree(s.raw)) console.error("[updater]", s.raw);
        failedCheckToast(s);
      },
    );
  });
}
