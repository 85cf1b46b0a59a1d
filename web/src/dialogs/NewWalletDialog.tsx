import { useState } from "react";
import { toast } from "sonner";
import { errorText } from "../bridge";
import { Field, Input } from "../components/ui";
import { runCliJson } from "./cli";
import { WalletDialog, WalletForm, useWalletAction, type WalletDialogProps, type WalletFormContext } from "./WalletDialog";

/** Creates a wallet with the CLI (a fresh recovery phrase, kept encrypted by the CLI). */
export function NewWalletDialog({ open, onOpenChange, onCreated }: WalletDialogProps & { onCreated: () => void }) {
  return (
    <WalletDialog
      open={open}
      onOpenChange={onOpenChange}
      onDone={onCreated}
      testId="new-wallet-dialog"
      title="New wallet"
      description="Creates addresses for Solana, Ethereum, Bitcoin, and Tron. Your recovery phrase stays encrypted on this device — back it up from the wallet menu."
    >
      {(form) => <NewWalletForm form={form} />}
    </WalletDialog>
  );
}

function NewWalletForm({ form }: { form: WalletFormContext }) {
  const [name, setName] = useState("");
  const { error, run } = useWalletAction(form, (e) => errorText(e, "Failed to create wallet"));

  const create = () =>
    run(async () => {
      const trimmed = name.trim();
      await runCliJson(["wallet", "create", ...(trimmed ? ["--name", trimmed] : [])]);
      toast.success("Wallet created", { description: "Encrypted on this device. Back it up from the wallet menu." });
    });

  return (
    <WalletForm form={form} error={error} submitLabel="Create wallet" busyLabel="Generating your wallet…" onSubmit={() => void create()}>
      <Field label="Name" note="(optional)">
        <Input value={name} onChange={(e) => setName(e.target.value)} placeholder="e.g. zelo-card-3" disabled={form.busy} autoFocus />
      </Field>
    </WalletForm>
  );
}
