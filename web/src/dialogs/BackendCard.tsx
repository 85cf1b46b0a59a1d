import { useState } from "react";
import { BACKENDS, type BackendId } from "../bridge/records";
import { type Backends, isReady, labelOf } from "../boot/backends";
import { BackendLogo } from "../components/BackendLogo";
import { Button, Spinner } from "../components/ui";
import { useInstall } from "./install";
import { SigninDialog } from "./SigninDialog";

export interface BackendCardProps {
  backend: BackendId;
  installed: boolean;
  backends: Backends;
  onSwitchBackend: (id: BackendId) => void;
  onSignedIn: () => void;
  onInstalled: () => void;
}

/** Stands in for the chat composer while the chat's back-end cannot run yet. */
export function BackendCard({ backend, installed, backends, onSwitchBackend, onSignedIn, onInstalled }: BackendCardProps) {
  const label = labelOf(backends, backend);
  const [signinOpen, setSigninOpen] = useState(false);
  const { installing, install } = useInstall(backend, label);
  const other = BACKENDS.find((id) => id !== backend && isReady(backends[id]));

  return (
    <div className="rounded-xl border border-line bg-panel p-4 text-sm" data-testid="backend-card" data-backend={backend}>
      <div className="flex items-center gap-3">
        <BackendLogo backend={backend} className="h-6 w-6" />
        {installed ? (
          <p className="flex-1 text-fg">
            This chat runs on your {label} account — sign in to start, or sign up if you don't have one.
          </p>
        ) : (
          <p className="flex-1 text-fg">This chat is using {label}, but it isn't installed yet.</p>
        )}
        {installed ? (
          <Button variant="primary" onClick={() => setSigninOpen(true)}>
            Sign in
          </Button>
        ) : (
          <Button
            variant="primary"
            disabled={installing}
            onClick={async () => {
              if (await install()) onInstalled();
            }}
          >
            {installing ? (
              <>
                <Spinner /> Installing
              </>
            ) : (
              `Install ${label}`
            )}
          </Button>
        )}
      </div>
      {other && (
        <div className="mt-3 flex items-center gap-3 border-t border-line pt-3">
          <BackendLogo backend={other} className="h-5 w-5" />
          <p className="flex-1 text-muted">{labelOf(backends, other)} is signed in and ready.</p>
          <Button variant="outline" onClick={() => onSwitchBackend(other)}>
            Use {labelOf(backends, other)}
          </Button>
        </div>
      )}
      {installed && (
        <SigninDialog backend={backend} open={signinOpen} onOpenChange={setSigninOpen} onSignedIn={onSignedIn} />
      )}
    </div>
  );
}
