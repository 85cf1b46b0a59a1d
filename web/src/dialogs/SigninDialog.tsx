import { useEffect, useRef } from "react";
import { CheckCircle2 } from "lucide-react";
import type { BackendId } from "../bridge/records";
import { BackendLogo } from "../components/BackendLogo";
import { Button, Spinner } from "../components/ui";
import { useBackendLabel } from "../root/useBackendReadiness";
import { Modal } from "./Dialog";
import { useSigninController } from "./signin";
import { useLatest } from "../lib/useLatest";

export interface SigninDialogProps {
  backend: BackendId;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onSignedIn: () => void;
}

/**
 * Signs in to an agent program: opening the dialog starts the program's login
 * (which opens the browser); closing it while that runs cancels the login.
 */
export function SigninDialog({ backend, open, onOpenChange, onSignedIn }: SigninDialogProps) {
  const label = useBackendLabel(backend);
  const closeAfter = useLatest(onOpenChange);
  const signedIn = useLatest(onSignedIn);
  const ctl = useSigninController(backend, () => {
    signedIn.current();
    closeAfter.current(false);
  });

  // Start once per opening, unless a login of this controller is still running.
  const startedFor = useRef(false);
  const busyRef = useLatest(ctl.busy);
  const ctlRef = useLatest(ctl);
  useEffect(() => {
    if (!open) {
      startedFor.current = false;
      if (busyRef.current) void ctlRef.current.cancel();
      return;
    }
    if (startedFor.current) return;
    startedFor.current = true;
    if (!busyRef.current) void ctlRef.current.startSignIn();
  }, [open, busyRef, ctlRef]);

  const status = ctl.error ? (
    <span className="text-danger">{ctl.error}</span>
  ) : ctl.stage === "success" ? (
    <span className="inline-flex items-center gap-1.5 text-emerald-500">
      <CheckCircle2 className="h-4 w-4" /> Signed in
    </span>
  ) : ctl.stage === "browser-open" ? (
    <span className="inline-flex items-center gap-2 text-muted">
      <Spinner /> Waiting for browser
    </span>
  ) : (
    <span className="inline-flex items-center gap-2 text-muted">
      <Spinner /> Opening {label} in your browser
    </span>
  );

  return (
    <Modal
      open={open}
      onOpenChange={onOpenChange}
      testId="signin-dialog"
      icon={<BackendLogo backend={backend} className="h-12 w-12" />}
      title={`Sign in to ${label}`}
      description="Finish authorizing in your browser, then come back here."
    >
      <div className="mt-5 flex justify-center text-sm" data-testid="signin-status" data-stage={ctl.stage}>
        {status}
      </div>
      {ctl.stage !== "success" && (
        <div className="mt-6 flex justify-center gap-2">
          {ctl.error ? (
            <>
              <Button variant="outline" onClick={() => onOpenChange(false)}>
                Close
              </Button>
              <Button variant="primary" onClick={() => void ctl.startSignIn()}>
                Try again
              </Button>
            </>
          ) : (
            <Button variant="outline" onClick={() => onOpenChange(false)}>
              Cancel
            </Button>
          )}
        </div>
      )}
    </Modal>
  );
}
