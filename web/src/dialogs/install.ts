import { useCallback, useState } from "react";
import { toast } from "sonner";
import { errorText, invoke } from "../bridge";
import type { BackendId } from "../bridge/records";

/** The vendors' own install instructions, for when installing from here fails. */
export const INSTALL_PAGES: Record<BackendId, string> = {
  claude: "https://docs.anthropic.com/en/docs/claude-code/setup",
  codex: "https://github.com/openai/codex#installing-and-running-codex-cli",
};

/**
 * Installs an agent program through the native side, with the notices of the
 * outcome. Resolves true when it was installed.
 */
export function useInstall(backend: BackendId, label: string) {
  const [installing, setInstalling] = useState(false);
  const install = useCallback(async (): Promise<boolean> => {
    setInstalling(true);
    try {
      await invoke("install_backend", { name: backend });
      toast.success(`${label} installed`);
      return true;
    } catch (e) {
      toast.error(errorText(e, `Failed to install ${label}`));
      return false;
    } finally {
      setInstalling(false);
    }
  }, [backend, label]);
  return { installing, install };
}
