import { useEffect, useMemo, useState } from "react";
import { Check, Copy } from "lucide-react";
import { Tabs } from "radix-ui";
import { toast } from "sonner";
import { Button, Spinner, cx } from "../../components/ui";
import { ChainBadge } from "../../dialogs/ChainBadge";
import { FUNDING_AMOUNTS, FUNDING_OPTIONS, chainName } from "../../dialogs/chains";
import { openCheckout } from "../../dialogs/checkout";
import type { Wallet } from "../../dialogs/cli";
import { Modal } from "../../dialogs/Dialog";
import { Select } from "../../dialogs/Select";
import { groupAddresses, receiveTargets, shortAddress } from "./wallets";

export type FundTab = "buy" | "receive";

export function FundWalletDialog({
  wallet,
  open,
  onOpenChange,
  tab,
}: {
  wallet: Wallet;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  tab: FundTab;
}) {
  const [current, setCurrent] = useState<FundTab>(tab);
  useEffect(() => {
    if (open) setCurrent(tab);
  }, [open, tab]);
  return (
    <Modal
      open={open}
      onOpenChange={onOpenChange}
      testId="fund-wallet-dialog"
      title={`Fund ${wallet.name}`}
      description="Buy with a card, or copy a receive address for this wallet."
    >
      <Tabs.Root value={current} onValueChange={(v) => setCurrent(v as FundTab)} className="mt-4">
        <Tabs.List className="mb-4 flex gap-1 rounded-lg bg-bg p-1">
          {(["buy", "receive"] as const).map((t) => (
            <Tabs.Trigger
              key={t}
              value={t}
              className="h-8 flex-1 rounded-md text-sm font-medium text-muted data-[state=active]:bg-accent data-[state=active]:text-fg"
            >
              {t === "buy" ? "Buy" : "Receive"}
            </Tabs.Trigger>
          ))}
        </Tabs.List>
        <Tabs.Content value="buy">
          <BuyTab wallet={wallet} />
        </Tabs.Content>
        <Tabs.Content value="receive">
          <ReceiveTab wallet={wallet} />
        </Tabs.Content>
      </Tabs.Root>
    </Modal>
  );
}

function BuyTab({ wallet }: { wallet: Wallet }) {
  const [asset, setAsset] = useState(FUNDING_OPTIONS[0].id);
  const [amount, setAmount] = useState<number>(50);
  const [busy, setBusy] = useState(false);
  const option = FUNDING_OPTIONS.find((o) => o.id === asset) ?? FUNDING_OPTIONS[0];
  const buy = async () => {
    setBusy(true);
    try {
      await openCheckout({ wallet: wallet.name, token: option.token, chain: option.chain, amount });
      toast.success("Checkout opened");
    } catch (e) {
      toast.error(typeof e === "string" ? e : "Couldn't open checkout");
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="space-y-4">
      <div className="space-y-1.5">
        <div className="text-sm font-medium">Asset</div>
        <Select
          ariaLabel="Asset"
          value={asset}
          onValueChange={setAsset}
          items={FUNDING_OPTIONS.map((o) => ({ value: o.id, label: o.label, text: o.label, icon: <ChainBadge chain={o.chain} size={18} /> }))}
        />
      </div>
      <div className="space-y-1.5">
        <div className="text-sm font-medium">Amount (USD)</div>
        <div className="grid grid-cols-3 gap-2">
          {FUNDING_AMOUNTS.map((a) => (
            <button
              key={a}
              type="button"
              aria-pressed={a === amount}
              onClick={() => setAmount(a)}
              className={cx(
                "h-9 rounded-md border text-sm font-medium",
                a === amount ? "border-brand bg-brand/15 text-fg" : "border-line text-muted hover:text-fg",
              )}
            >
              ${a}
            </button>
          ))}
        </div>
      </div>
      <p className="text-xs text-muted">
        Opens Corvane checkout in your browser. Crypto lands at this wallet's {chainName(option.chain)} address.
      </p>
      <Button variant="primary" className="w-full" disabled={busy} onClick={() => void buy()}>
        {busy ? (
          <>
            <Spinner /> Opening…
          </>
        ) : (
          `Open checkout · $${amount}`
        )}
      </Button>
    </div>
  );
}

function ReceiveTab({ wallet }: { wallet: Wallet }) {
  const targets = useMemo(() => receiveTargets(groupAddresses(wallet.addresses)), [wallet.addresses]);
  const [picked, setPicked] = useState<string | undefined>(targets[0]?.id);
  const [copied, setCopied] = useState(false);
  // The first target is taken again whenever the chosen one is gone.
  const target = targets.find((t) => t.id === picked) ?? targets[0];
  useEffect(() => {
    if (target && target.id !== picked) setPicked(target.id);
  }, [target, picked]);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(t);
  }, [copied]);
  if (!target) return <p className="text-sm text-muted">This wallet has no addresses to receive on.</p>;
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(target.address);
      toast.success(`${target.label} address copied`);
      setCopied(true);
    } catch {
      toast.error("Couldn't copy");
    }
  };
  return (
    <div className="space-y-4">
      <div className="space-y-1.5">
        <div className="text-sm font-medium">Network</div>
        <Select
          ariaLabel="Network"
          placeholder="Select network"
          value={target.id}
          onValueChange={setPicked}
          items={targets.map((t) => ({ value: t.id, label: t.label, text: t.label, icon: <ChainBadge chain={t.chain} size={18} /> }))}
        />
      </div>
      <div className="space-y-2 rounded-lg border border-line bg-bg p-3" data-testid="receive-box">
        <div className="flex items-center gap-2 text-sm font-medium">
          <ChainBadge chain={target.chain} size={22} />
          {target.label}
        </div>
        <div className="break-all font-mono text-xs">{target.address}</div>
        <p className="text-xs text-muted">Only send assets on {target.label}. Wrong-network deposits can be lost.</p>
      </div>
      <Button variant="primary" className="w-full" onClick={() => void copy()}>
        {copied ? (
          <>
            <Check className="h-4 w-4" /> Copied {shortAddress(target.address)}
          </>
        ) : (
          <>
            <Copy className="h-4 w-4" /> Copy address
          </>
        )}
      </Button>
    </div>
  );
}
