import { BACKENDS } from "../bridge/types";
import { SettingsView as View } from "./settings/SettingsView";
import type { ViewProps } from "./types";

export default function SettingsView(p: ViewProps) {
  return (
    <View
      signedIn={BACKENDS.filter((b) => p.backends[b].authed)}
      onSignOutBackend={p.onSignOutBackend}
      onSettingsChanged={p.onSettingsChanged}
    />
  );
}
