import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { errorText } from "../bridge";
import { Button, Spinner, cx } from "../components/ui";
import { ChainBadge } from "../dialogs/ChainBadge";
import { FUNDING_AMOUNTS, FUNDING_OPTIONS, chainName } from "../dialogs/chains";
import { openCheckout } from "../dialogs/checkout";
import { listWallets, type Wallet } from "../dialogs/cli";
import { Select } from "../dialogs/Select";
import { fundableWallets, receiveAddress } from "./steps";
import type { StepNav } from "./WalletStep";

export const COPIED_MS = 1_500;

/** Buy crypto by card into a wallet, or copy the wallet's receive address. */
export function FundStep({ onBack, onSkip }: StepNav & { onSkip: () => void }) {
  const [optionId, setOptionId] = useState(FUNDING_OPTIONS[0].id);
  const option = FUNDING_OPTIONS.find((o) => o.id === optionId) ?? FUNDING_OPTIONS[0];
  const [amount, setAmount] = useState<number>(FUNDING_AMOUNTS[0]);
  const [wallets, setWallets] = useState<Wallet[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [buying, setBuying] = useState(false);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>(undefined);

  // The wallets worth offering depend on the chain the funds land on.
  useEffect(() => {
    let alive = true;
    listWallets().then((all) => {
      if (!alive) return;
      const kept = fundableWallets(all, option.chain);
      setWallets(kept);
      setSelected(kept[0]?.name ?? null);
    });
    return () => {
      alive = false;
    };
  }, [option.chain]);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const wallet = wallets.find((w) => w.name === selected) ?? null;
  const address = receiveAddress(wallet, option.chain);

  const buy = async () => {
    if (!wallet) {
      toast.error("Select a wallet first");
      return;
    }
    setBuying(true);
    try {
      await openCheckout({ wallet: wallet.name, token: option.token, chain: option.chain, amount });
      toast.success("Checkout opened");
    } catch (e) {
      toast.error(errorText(e, "Couldn't open checkout"));
    } finally {
      setBuying(false);
    }
  };

  const copy = async () => {
    if (!address) return;
    try {
      await navigator.clipboard.writeText(address);
      toast.success("Address copied");
      setCopied(true);
      clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch {
      toast.error("Couldn't copy");
    }
  };

  return (
    <div className="w-full max-w-md" data-testid="fund-step">
      <h2 className="text-center text-2xl font-semibold text-white">Fund your wallet</h2>
      <p className="mt-2 text-center text-sm text-white/60">Buy crypto or copy a receive address.</p>
      <div className="mt-6 space-y-4 rounded-xl border border-white/10 bg-[#14111d]/90 p-5">
        <Select
          ariaLabel="Asset"
          value={option.id}
          onValueChange={setOptionId}
          items={FUNDING_OPTIONS.map((o) => ({
            value: o.id,
            text: o.label,
            label: o.label,
            icon: <ChainBadge chain={o.chain} size={18} />,
          }))}
        />
        <div className="flex gap-2" role="group" aria-label="Amount (USD)">
          {FUNDING_AMOUNTS.map((a) => (
            <Button
              key={a}
              variant="outline"
              aria-pressed={a === amount}
              className={cx("flex-1 text-white", a === amount && "border-brand bg-brand/15")}
              onClick={() => setAmount(a)}
            >
              ${a}
            </Button>
          ))}
        </div>
        <Select
          ariaLabel="Wallet"
          value={selected ?? undefined}
          onValueChange={setSelected}
          placeholder="Select wallet"
          disabled={wallets.length === 0}
          items={wallets.map((w) => ({ value: w.name, text: w.name, label: w.name }))}
        />
        <Button variant="primary" className="h-10 w-full" disabled={!wallet || buying} onClick={() => void buy()}>
          {buying ? (
            <>
              <Spinner /> Opening…
            </>
          ) : (
            `Buy $${amount} ${option.token}`
          )}
        </Button>
        <Button variant="outline" className="h-10 w-full text-white" disabled={!address} onClick={() => void copy()}>
          {copied ? "Copied" : `Copy ${chainName(option.chain)} address`}
        </Button>
      </div>
      <div className="mt-8 flex justify-center gap-3">
        <Button variant="ghost" className="text-white/70" onClick={onBack}>
          Back
        </Button>
        <Button variant="outline" className="text-white" onClick={onSkip}>
          Skip
        </Button>
      </div>
    </div>
  );
}
