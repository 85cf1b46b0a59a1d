import { useCallback, useEffect, useState } from "react";
import { Button, Spinner } from "../components/ui";
import { listWallets, type Wallet } from "../dialogs/cli";
import { ImportWalletDialog } from "../dialogs/ImportWalletDialog";
import { NewWalletDialog } from "../dialogs/NewWalletDialog";

export interface StepNav {
  onBack: () => void;
}

/** Finds the user's wallets and offers to create or import one. */
export function WalletStep({ onBack, onContinue, onSkip }: StepNav & { onContinue: () => void; onSkip: () => void }) {
  const [wallets, setWallets] = useState<Wallet[] | null>(null);
  const [newOpen, setNewOpen] = useState(false);
  const [importOpen, setImportOpen] = useState(false);

  const load = useCallback(() => {
    let alive = true;
    setWallets(null);
    listWallets().then((w) => alive && setWallets(w));
    return () => {
      alive = false;
    };
  }, []);
  useEffect(load, [load]);

  const first = wallets?.[0];
  return (
    <div className="w-full max-w-md text-center" data-testid="wallet-step">
      {wallets === null ? (
        <h2 className="inline-flex items-center gap-2 text-2xl font-semibold text-white">
          <Spinner className="h-5 w-5" /> Checking for wallets…
        </h2>
      ) : first ? (
        <>
          <h2 className="text-2xl font-semibold text-white">Wallet ready</h2>
          <p className="mt-2 text-sm text-white/60" data-testid="wallet-name">
            {first.name}
          </p>
        </>
      ) : (
        <>
          <h2 className="text-2xl font-semibold text-white">Set up a wallet</h2>
          <p className="mt-2 text-sm text-white/60">Create, import, or skip for now.</p>
          <div className="mt-6 flex justify-center gap-3">
            <Button variant="primary" onClick={() => setNewOpen(true)}>
              Create wallet
            </Button>
            <Button variant="outline" className="text-white" onClick={() => setImportOpen(true)}>
              Import wallet
            </Button>
          </div>
        </>
      )}
      <div className="mt-8 flex justify-center gap-3">
        <Button variant="ghost" className="text-white/70" onClick={onBack}>
          Back
        </Button>
        {wallets !== null &&
          (first ? (
            <Button variant="primary" onClick={onContinue}>
              Continue
            </Button>
          ) : (
            <Button variant="outline" className="text-white" onClick={onSkip}>
              Skip
            </Button>
          ))}
      </div>
      <NewWalletDialog open={newOpen} onOpenChange={setNewOpen} onCreated={load} />
      <ImportWalletDialog open={importOpen} onOpenChange={setImportOpen} onImported={load} />
    </div>
  );
}
