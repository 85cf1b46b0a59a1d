// The application settings as the page holds them: loaded once, the theme
// applied, and the default back-end saved when the user picks another.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import type { BackendId, Settings } from "../bridge/types";
import { applyTheme } from "../nav/theme";

export const DEFAULT_SETTINGS: Settings = {
  theme: "dark",
  backend: "claude",
  telemetryOptIn: false,
  notificationsEnabled: true,
  experimental: {},
};

export function useSettings() {
  const [settings, setState] = useState<Settings | null>(null);
  // The newest settings for callbacks that run between a change and its render.
  const latest = useRef<Settings | null>(null);
  const setSettings = useCallback((s: Settings) => {
    latest.current = s;
    setState(s);
  }, []);

  useEffect(() => {
    let alive = true;
    invoke("load_settings")
      .then((s) => ({ ...DEFAULT_SETTINGS, ...(s && typeof s === "object" ? s : {}) }))
      .catch(() => DEFAULT_SETTINGS)
      .then((s) => alive && setSettings(s));
    return () => {
      alive = false;
    };
  }, [setSettings]);

  const theme = settings?.theme;
  useEffect(() => (theme ? applyTheme(theme) : undefined), [theme]);

  const persistDefaultBackend = useCallback(
    (b: BackendId) => {
      const s = latest.current;
      if (!s || s.backend === b) return;
      const next = { ...s, backend: b };
      setSettings(next);
      invoke("save_settings", { settings: next }).catch((e) => console.error("[save_settings] backend default", e));
    },
    [setSettings],
  );

  return { settings, setSettings, persistDefaultBackend };
}
