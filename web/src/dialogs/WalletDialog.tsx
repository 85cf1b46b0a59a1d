// What the new-wallet and import-wallet dialogs share: the dialog that will not
// close while its action runs, and a form that runs one action at a time, shows
// its failure in place and offers Cancel beside its submit button.
import { useState, type ReactNode } from "react";
import { Button, Spinner } from "../components/ui";
import { ErrorBox, Modal } from "./Dialog";

export interface WalletDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

/** What a wallet form is given by its dialog. */
export interface WalletFormContext {
  busy: boolean;
  setBusy: (b: boolean) => void;
  cancel: () => void;
  /** Closes the dialog after the action succeeded and says so to its owner. */
  done: () => void;
}

export function WalletDialog({
  open,
  onOpenChange,
  onDone,
  testId,
  title,
  description,
  children,
}: WalletDialogProps & {
  onDone: () => void;
  testId: string;
  title: string;
  description: string;
  /** The form, which lives only while the dialog is open: closing clears it. */
  children: (form: WalletFormContext) => ReactNode;
}) {
  const [busy, setBusy] = useState(false);
  const requestOpen = (o: boolean) => {
    if (!o && busy) return;
    onOpenChange(o);
  };
  const done = () => {
    onOpenChange(false);
    onDone();
  };
  return (
    <Modal open={open} onOpenChange={requestOpen} testId={testId} title={title} description={description}>
      {children({ busy, setBusy, cancel: () => requestOpen(false), done })}
    </Modal>
  );
}

/** Runs a form's action: busy meanwhile, then done, or its failure shown in the form. */
export function useWalletAction(form: WalletFormContext, failure: (e: unknown) => string) {
  const [error, setError] = useState<string | null>(null);
  const run = async (action: () => Promise<unknown>) => {
    if (form.busy) return;
    form.setBusy(true);
    setError(null);
    try {
      await action();
      form.setBusy(false);
      form.done();
    } catch (e) {
      setError(failure(e));
      form.setBusy(false);
    }
  };
  return { error, setError, run };
}

export function WalletForm({
  form,
  error,
  submitLabel,
  busyLabel,
  onSubmit,
  children,
}: {
  form: WalletFormContext;
  error: string | null;
  submitLabel: string;
  busyLabel: string;
  onSubmit: () => void;
  children: ReactNode;
}) {
  return (
    <form
      className="mt-5 space-y-4"
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit();
      }}
    >
      {children}
      {error && <ErrorBox>{error}</ErrorBox>}
      <div className="flex justify-end gap-2">
        <Button variant="outline" onClick={form.cancel} disabled={form.busy}>
          Cancel
        </Button>
        <Button variant="primary" type="submit" disabled={form.busy}>
          {form.busy ? (
            <>
              <Spinner /> {busyLabel}
            </>
          ) : (
            submitLabel
          )}
        </Button>
      </div>
    </form>
  );
}
