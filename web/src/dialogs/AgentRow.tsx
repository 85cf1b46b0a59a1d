import { useState } from "react";
import { CheckCircle2 } from "lucide-react";
import type { BackendId } from "../bridge/records";
import { openUrl } from "../bridge/shell";
import { BackendLogo } from "../components/BackendLogo";
import { Button, Spinner } from "../components/ui";
import { type BackendState, isReady } from "../boot/backends";
import { INSTALL_PAGES, useInstall } from "./install";
import { SigninDialog } from "./SigninDialog";

/** One agent program on the onboarding's agent step: its state and what to do about it. */
export function AgentRow({ id, row, onChanged }: { id: BackendId; row: BackendState; onChanged: () => Promise<unknown> }) {
  const label = row.label;
  const [signinOpen, setSigninOpen] = useState(false);
  const { installing, install } = useInstall(id, label);
  const ready = isReady(row);

  const onInstall = async () => {
    if (await install()) await onChanged();
    else openUrl(INSTALL_PAGES[id]).catch((e) => console.error("[openUrl]", e));
  };

  return (
    <div
      className="flex items-center gap-3 rounded-xl border border-white/10 bg-[#14111d]/90 px-4 py-3"
      data-testid={`agent-row-${id}`}
    >
      <BackendLogo backend={id} className="h-7 w-7" />
      <div className="flex-1">
        <div className="text-sm font-medium text-fg">{label}</div>
        <div className="text-xs text-muted" data-testid="agent-status">
          {ready ? (
            <span className="inline-flex items-center gap-1 text-emerald-400">
              <CheckCircle2 className="h-3.5 w-3.5" /> Connected
            </span>
          ) : row.installed ? (
            "Sign in required"
          ) : (
            "Not installed"
          )}
        </div>
      </div>
      {!ready && row.installed && (
        <Button variant="primary" size="sm" onClick={() => setSigninOpen(true)}>
          Sign in
        </Button>
      )}
      {!row.installed && (
        <>
          <Button variant="outline" size="sm" disabled={installing} onClick={() => void onChanged()}>
            Refresh
          </Button>
          <Button variant="primary" size="sm" disabled={installing} onClick={() => void onInstall()}>
            {installing ? <Spinner label="Installing" /> : null}
            Install
          </Button>
        </>
      )}
      {row.installed && (
        <SigninDialog
          backend={id}
          open={signinOpen}
          onOpenChange={setSigninOpen}
          onSignedIn={() => void onChanged()}
        />
      )}
    </div>
  );
}
