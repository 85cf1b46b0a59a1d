// Keeping the computer awake for automations, as the automations list and the
// settings show it: the state, a change in flight, and one rule for failures.
import { useState } from "react";
import { toast } from "sonner";
import { errorText, invoke } from "../bridge";
import { useNative } from "../bridge/useNative";

/** "Cancelled" for a dismissed administrator prompt, else the native text or the fallback. */
export function switchError(e: unknown, cancelAware: boolean): string {
  if (cancelAware && typeof e === "string" && /cancel/i.test(e)) return "Cancelled";
  return errorText(e, "Couldn't change setting");
}

export function useKeepAwake() {
  // A failed read shows the switch off.
  const state = useNative(() => invoke("get_keep_awake").then((v) => v === true, () => false), []);
  const [busy, setBusy] = useState(false);
  const enabled = state.value;

  /** Switches it on or off; a failure (or a cancelled password prompt) is a notice. */
  const change = async (on: boolean) => {
    if (enabled === undefined || busy) return;
    setBusy(true);
    try {
      await invoke("set_keep_awake", { enabled: on });
      state.set(on);
    } catch (e) {
      toast.error(switchError(e, true));
    } finally {
      setBusy(false);
    }
  };

  return { enabled, busy, change };
}
