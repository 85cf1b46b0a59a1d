import { useMemo, useState } from "react";
import { toast } from "sonner";
import { invoke } from "../bridge";
import { Field, Input, TextArea } from "../components/ui";
import { ChainBadge } from "./ChainBadge";
import { IMPORT_CHAINS, chainName } from "./chains";
import { Select } from "./Select";
import { detectSecret } from "./secrets";
import { WalletDialog, WalletForm, useWalletAction, type WalletDialogProps, type WalletFormContext } from "./WalletDialog";

/** The text to show for a failed import: the CLI's message, else the error's own, else a fixed one. */
function importError(e: unknown): string {
  if (typeof e === "string" && e.trim() !== "") return e;
  if (e instanceof Error && e.message) return e.message;
  return "Import failed";
}

/**
 * Imports a wallet from a recovery phrase or a private key. The secret lives
 * only in this dialog's form: it is never logged or shown in a notice, and the
 * form is dropped when the dialog closes.
 */
export function ImportWalletDialog({ open, onOpenChange, onImported }: WalletDialogProps & { onImported: () => void }) {
  return (
    <WalletDialog
      open={open}
      onOpenChange={onOpenChange}
      onDone={onImported}
      testId="import-wallet-dialog"
      title="Import wallet"
      description="Paste a seed phrase or private key."
    >
      {(form) => <ImportForm form={form} />}
    </WalletDialog>
  );
}

function ImportForm({ form }: { form: WalletFormContext }) {
  const [name, setName] = useState("");
  const [secret, setSecret] = useState("");
  const [pickedChain, setPickedChain] = useState<string | null>(null);
  const { error, setError, run } = useWalletAction(form, importError);
  const busy = form.busy;
  const detected = useMemo(() => detectSecret(secret), [secret]);
  const isKey = detected.kind === "evm-key" || detected.kind === "solana-key";
  const chain = pickedChain ?? (isKey ? detected.chain : "solana");

  const submit = () => {
    if (busy) return;
    const s = secret.trim();
    if (detected.kind === "empty") {
      setError("Paste a seed phrase or private key");
      return;
    }
    const args = ["wallet", "import"];
    const n = name.trim();
    if (n) args.push("--name", n);
    if (detected.kind === "mnemonic") args.push("--mnemonic", s);
    else args.push("--key", s, "--chain", chain);
    void run(async () => {
      await invoke("run_corvane", { args });
      toast.success("Wallet imported");
    });
  };

  return (
    <WalletForm form={form} error={error} submitLabel="Import" busyLabel="Importing" onSubmit={submit}>
      <Field label="Name" note="(optional)">
        <Input value={name} onChange={(e) => setName(e.target.value)} placeholder="e.g. cold-storage" disabled={busy} />
      </Field>
      <Field label="Seed phrase or private key">
        <TextArea
          value={secret}
          onChange={(e) => setSecret(e.target.value)}
          placeholder="Paste a 12/24-word seed phrase or a private key…"
          rows={3}
          disabled={busy}
          // Keep the secret away from spelling services and form history.
          spellCheck={false}
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          data-secret
          className="font-mono"
        />
      </Field>
      {detected.kind !== "empty" && (
        <p className="text-xs text-muted" data-testid="detected-secret">
          Detected: {detected.label}
        </p>
      )}
      {isKey && (
        <div className="text-sm">
          <span className="font-medium">Chain</span> <span className="text-muted">(auto — change if wrong)</span>
          <div className="mt-1.5">
            <Select
              ariaLabel="Chain"
              value={chain}
              onValueChange={setPickedChain}
              disabled={busy}
              items={IMPORT_CHAINS.map((c) => ({
                value: c,
                text: chainName(c),
                label: chainName(c),
                icon: <ChainBadge chain={c} size={18} />,
              }))}
            />
          </div>
        </div>
      )}
    </WalletForm>
  );
}
