// The small card at the bottom right that offers a found update and, once it
// is installed, the restart. The status region is always there so that a
// screen reader hears the card when it appears.
import { Download, RotateCw, X } from "lucide-react";
import { Button } from "../components/ui";
import { setDismissed, useDismissed } from "./flags";
import { useUpdaterContext } from "./UpdaterProvider";

export function UpdateBanner() {
  const { state, install, restart } = useUpdaterContext();
  const dismissed = useDismissed();
  const shown = !dismissed && (state.status === "available" || state.status === "ready");
  const ready = state.status === "ready";
  // One low row in the corner: it stays below the composer's send button.
  return (
    <div role="status" aria-live="polite" className="pointer-events-none fixed right-3 bottom-3 z-40">
      {shown && (
        <div
          data-testid="update-banner"
          className="pointer-events-auto flex max-w-[calc(100vw-1.5rem)] items-center gap-2 rounded-lg border border-line bg-panel py-1.5 pr-1.5 pl-3 text-fg shadow-lg"
        >
          {ready ? <RotateCw className="h-4 w-4 shrink-0 text-brand" /> : <Download className="h-4 w-4 shrink-0 text-brand" />}
          <span className="mr-1 truncate text-sm font-medium">{ready ? "Update ready" : "Update available"}</span>
          <Button variant="primary" size="sm" onClick={() => void (ready ? restart() : install())}>
            {ready ? "Restart to install" : "Download"}
          </Button>
          <Button
            size="icon"
            variant="ghost"
            className="shrink-0 text-muted"
            aria-label="Dismiss update notification"
            onClick={() => setDismissed(true)}
          >
            <X className="h-4 w-4" />
          </Button>
        </div>
      )}
    </div>
  );
}
