import { useState } from "react";
import { toast } from "sonner";
import { errorText } from "../bridge";
import { Button, Field, Input, Spinner } from "../components/ui";
import { runCliJson } from "./cli";
import { ErrorBox, Modal } from "./Dialog";

export interface WalletDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

/** Creates a wallet with the CLI (a fresh recovery phrase, kept encrypted by the CLI). */
export function NewWalletDialog({ open, onOpenChange, onCreated }: WalletDialogProps & { onCreated: () => void }) {
  const [busy, setBusy] = useState(false);
  const requestOpen = (o: boolean) => {
    if (!o && busy) return;
    onOpenChange(o);
  };
  return (
    <Modal
      open={open}
      onOpenChange={requestOpen}
      testId="new-wallet-dialog"
      title="New wallet"
      description="Creates addresses for Solana, Ethereum, Bitcoin, and Tron. Your recovery phrase stays encrypted on this device — back it up from the wallet menu."
    >
      {/* The form lives only while the dialog is open: closing clears it. */}
      <NewWalletForm
        busy={busy}
        setBusy={setBusy}
        onCancel={() => requestOpen(false)}
        onDone={() => {
          onOpenChange(false);
          onCreated();
        }}
      />
    </Modal>
  );
}

function NewWalletForm({
  busy,
  setBusy,
  onCancel,
  onDone,
}: {
  busy: boolean;
  setBusy: (b: boolean) => void;
  onCancel: () => void;
  onDone: () => void;
}) {
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);

  const create = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    const trimmed = name.trim();
    try {
      await runCliJson(["wallet", "create", ...(trimmed ? ["--name", trimmed] : [])]);
      toast.success("Wallet created", { description: "Encrypted on this device. Back it up from the wallet menu." });
      setName("");
      setBusy(false);
      onDone();
    } catch (e) {
      setError(errorText(e, "Failed to create wallet"));
      setBusy(false);
    }
  };

  return (
    <form
      className="mt-5 space-y-4"
      onSubmit={(e) => {
        e.preventDefault();
        void create();
      }}
    >
      <Field label="Name" note="(optional)">
        <Input value={name} onChange={(e) => setName(e.target.value)} placeholder="e.g. zelo-card-3" disabled={busy} autoFocus />
      </Field>
      {error && <ErrorBox>{error}</ErrorBox>}
      <div className="flex justify-end gap-2">
        <Button variant="outline" onClick={onCancel} disabled={busy}>
          Cancel
        </Button>
        <Button variant="primary" type="submit" disabled={busy}>
          {busy ? (
            <>
              <Spinner /> Generating your wallet…
            </>
          ) : (
            "Create wallet"
          )}
        </Button>
      </div>
    </form>
  );
}
