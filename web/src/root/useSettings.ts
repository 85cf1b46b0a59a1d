// The application settings as the page holds them: one copy, loaded once, its
// theme applied, and every change written whole. The root owns it; views read
// it and save changes through `useSettings`.
import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import type { BackendId, Settings } from "../bridge/records";
import { applyTheme } from "../nav/theme";

export const DEFAULT_SETTINGS: Settings = {
  theme: "dark",
  backend: "claude",
  telemetryOptIn: false,
  notificationsEnabled: true,
  experimental: {},
};

export interface SettingsStore {
  /** Null until loaded; the defaults when loading failed. */
  settings: Settings | null;
  /**
   * Merges `change` into the record and shows it at once, then stores the whole
   * record; resolves with what the native side stored, rejects with its error.
   */
  save(change: Partial<Settings>): Promise<Settings>;
}

const SettingsContext = createContext<SettingsStore | null>(null);
export const SettingsProvider = SettingsContext.Provider;

/** The settings record and its save, from the root's one copy. */
export function useSettings(): SettingsStore {
  const store = useContext(SettingsContext);
  if (!store) throw new Error("useSettings outside the settings provider");
  return store;
}

function readSettings(): Promise<Settings> {
  return invoke("load_settings")
    .then((s) => ({ ...DEFAULT_SETTINGS, ...(s && typeof s === "object" ? s : {}) }))
    .catch(() => DEFAULT_SETTINGS);
}

let early: Promise<Settings> | null = null;

/**
 * Reads the settings now, before the first render, beside the start-up
 * questions: a file read that answers before their programs do, so the theme
 * is in place before the first screen after the splash is drawn.
 */
export function askSettingsAhead(): void {
  early ??= readSettings();
}

/** The one copy (the root's): the record, its save, and the quiet save of the default back-end. */
export function useSettingsOwner() {
  const [settings, setState] = useState<Settings | null>(null);
  // The newest record for saves that run between a change and its render.
  const latest = useRef<Settings | null>(null);
  // Only the newest save's answer replaces the record: an older one would undo a newer change.
  const saves = useRef(0);
  const put = useCallback((s: Settings) => {
    latest.current = s;
    setState(s);
  }, []);

  useEffect(() => {
    let current = true;
    const read = early ?? readSettings();
    early = null;
    void read.then((s) => {
      if (current && latest.current === null) put(s);
    });
    return () => {
      current = false;
    };
  }, [put]);

  // Before the frame is painted: what the new theme colours is never drawn in
  // the old one first (every button's colour transition would run).
  const theme = settings?.theme;
  useLayoutEffect(() => (theme ? applyTheme(theme) : undefined), [theme]);

  const save = useCallback(
    async (change: Partial<Settings>) => {
      const next = { ...(latest.current ?? DEFAULT_SETTINGS), ...change };
      const n = ++saves.current;
      put(next);
      const stored = await invoke("save_settings", { settings: next });
      const record = stored && typeof stored === "object" ? { ...next, ...stored } : next;
      if (n === saves.current) put(record);
      return record;
    },
    [put],
  );

  /** Stores `b` as the default back-end once the settings are loaded; a failure is only logged. */
  const persistDefaultBackend = useCallback(
    (b: BackendId) => {
      const s = latest.current;
      if (!s || s.backend === b) return;
      save({ backend: b }).catch((e) => console.error("[save_settings] backend default", e));
    },
    [save],
  );

  return { settings, save, persistDefaultBackend };
}
