import { useMemo, useState } from "react";
import {
  Activity,
  ArrowDownToLine,
  ArrowLeft,
  ArrowLeftRight,
  ArrowUpRight,
  ChevronRight,
  CircleHelp,
  Download,
  Ellipsis,
  KeyRound,
  Plus,
  RefreshCw,
  Settings,
  ShieldCheck,
} from "lucide-react";
import { DropdownMenu } from "radix-ui";
import { toast } from "sonner";
import { Button, MenuContent, MenuItem, Spinner, cx } from "../../components/ui";
import { ChainBadge } from "../../dialogs/ChainBadge";
import { runCliJson, walletsOf, type Wallet } from "../../dialogs/cli";
import { ErrorBox } from "../../dialogs/Dialog";
import { ImportWalletDialog } from "../../dialogs/ImportWalletDialog";
import { NewWalletDialog } from "../../dialogs/NewWalletDialog";
import { useNative } from "../../bridge/useNative";
import type { ViewEntryProps } from "../registry";
import { isMac } from "../../lib/platform";
import { ChainLogoStack } from "./ChainLogoStack";
import { FundWalletDialog } from "./FundWalletDialog";
import { backupWallet, listKeychain, removeBackup, restoreWallets } from "./keychain";
import {
  AVATAR_GRADIENTS,
  avatarIndex,
  groupAddresses,
  keychainCapable,
  plural,
  restorableNames,
  rowChains,
  shortAddress,
  walletKindLabel,
  walletPrompt,
  type PromptControl,
} from "./wallets";

// The Keychain is the Mac's; elsewhere the CLI keeps its own store on this computer.
const THIS_MACHINE = isMac() ? "this Mac" : "this computer";

export default function WalletsView({ nav }: ViewEntryProps) {
  const onOpenChat = nav.openChat;
  // The wallets and the names in the Keychain; a failed listing shows its error over an empty list.
  const read = useNative(async () => {
    let list: Wallet[] = [];
    let error: string | null = null;
    try {
      list = walletsOf(await runCliJson(["wallet", "list"]));
    } catch (e) {
      error = typeof e === "string" ? e : "Failed to load wallets";
    }
    return { list, error };
  }, []);
  const keychainRead = useNative(() => listKeychain().catch((): string[] => []), []);
  const loading = read.loading;
  const wallets = loading ? null : (read.value?.list ?? null);
  const error = loading ? null : (read.value?.error ?? null);
  const keychain = useMemo(() => keychainRead.value ?? [], [keychainRead.value]);
  const readKeychain = keychainRead.reload;
  const load = () => void Promise.all([read.reload(), readKeychain()]);
  const [selected, setSelected] = useState<string | null>(null);
  const [newOpen, setNewOpen] = useState(false);
  const [importOpen, setImportOpen] = useState(false);
  const [restoring, setRestoring] = useState(false);

  const restorable = useMemo(() => restorableNames(keychain, wallets), [keychain, wallets]);
  const restore = async () => {
    setRestoring(true);
    try {
      const out = await restoreWallets(restorable);
      if (out.restored === 0) toast.info(out.firstSkipped || "Nothing to restore");
      else toast.success(`Restored ${plural(out.restored, "wallet")} from Keychain`);
      void load();
    } catch {
      toast.error("Restore failed");
    } finally {
      setRestoring(false);
    }
  };

  const sendPrompt = (control: PromptControl, name: string) => {
    if (!onOpenChat) return void toast.info("Open Chat from the sidebar to run this");
    onOpenChat(walletPrompt(control, name));
  };

  const current = selected && wallets ? wallets.find((w) => w.name === selected) : undefined;
  return (
    <div className="h-full overflow-y-auto" data-testid="wallets-view">
      <div className="mx-auto max-w-3xl space-y-5 p-6">
        {current ? (
          <WalletDetail
            wallet={current}
            backedUp={keychain.includes(current.name)}
            onBack={() => setSelected(null)}
            onKeychainChanged={readKeychain}
            onPrompt={(c) => sendPrompt(c, current.name)}
          />
        ) : (
          <>
            <header className="flex flex-wrap items-center gap-2">
              <h1 className="mr-auto text-xl font-semibold text-fg">Wallets</h1>
              <Button size="icon" variant="outline" className="h-9 w-9" aria-label="Refresh" title="Refresh" disabled={loading} onClick={() => void load()}>
                <RefreshCw className={cx("h-4 w-4", loading && "animate-spin")} />
              </Button>
              <Button variant="outline" onClick={() => setImportOpen(true)}>
                <Download className="h-4 w-4" /> Import
              </Button>
              <Button variant="primary" onClick={() => setNewOpen(true)}>
                <Plus className="h-4 w-4" /> New wallet
              </Button>
            </header>
            {restorable.length > 0 && (
              <div className="flex items-center gap-3 rounded-lg border border-brand/30 bg-brand/10 px-4 py-3 text-sm" data-testid="restore-banner">
                <KeyRound className="h-4 w-4 shrink-0 text-brand" />
                <span className="mr-auto">
                  {plural(restorable.length, "backed-up wallet")} on {THIS_MACHINE}.
                </span>
                <Button size="sm" variant="outline" className="shrink-0" disabled={restoring} onClick={() => void restore()}>
                  {restoring && <Spinner />}Restore ({restorable.length})
                </Button>
              </div>
            )}
            {error && <ErrorBox>{error}</ErrorBox>}
            {!wallets ? (
              <div className="space-y-2" data-testid="wallet-placeholders">
                {[0, 1, 2].map((i) => (
                  <div key={i} className="h-16 animate-pulse rounded-xl bg-panel" />
                ))}
              </div>
            ) : wallets.length === 0 ? (
              <div className="rounded-xl border border-dashed border-line px-6 py-10 text-center">
                <div className="text-base font-semibold text-fg">No wallets yet</div>
                <p className="mt-1 text-sm text-muted">Create a new wallet or import an existing one.</p>
                {restorable.length > 0 && (
                  <Button variant="outline" className="mt-4" disabled={restoring} onClick={() => void restore()}>
                    {restoring && <Spinner />}Restore {plural(restorable.length, "wallet")} from Keychain
                  </Button>
                )}
              </div>
            ) : (
              <section className="space-y-2">
                <div className="text-[11px] font-semibold uppercase tracking-wider text-muted">My wallets</div>
                {wallets.map((w) => (
                  <WalletRow key={w.name} wallet={w} backedUp={keychain.includes(w.name)} onClick={() => setSelected(w.name)} />
                ))}
              </section>
            )}
          </>
        )}
      </div>
      <NewWalletDialog open={newOpen} onOpenChange={setNewOpen} onCreated={() => void load()} />
      <ImportWalletDialog open={importOpen} onOpenChange={setImportOpen} onImported={() => void load()} />
    </div>
  );
}

function Avatar({ name, size = 40 }: { name: string; size?: number }) {
  return (
    <span
      aria-hidden
      className="inline-flex shrink-0 items-center justify-center rounded-full font-semibold text-white"
      style={{ width: size, height: size, background: AVATAR_GRADIENTS[avatarIndex(name)], fontSize: size * 0.4 }}
    >
      {[...name][0]?.toUpperCase() ?? "?"}
    </span>
  );
}

function KeychainBadge() {
  return (
    <span className="inline-flex shrink-0 items-center gap-1 whitespace-nowrap rounded-full bg-brand/15 px-2 py-0.5 text-[11px] font-medium text-brand" data-testid="keychain-badge">
      <KeyRound className="h-3 w-3" /> Keychain
    </span>
  );
}

function WalletRow({ wallet, backedUp, onClick }: { wallet: Wallet; backedUp: boolean; onClick: () => void }) {
  const groups = groupAddresses(wallet.addresses);
  return (
    <button
      type="button"
      onClick={onClick}
      data-wallet={wallet.name}
      className="flex w-full items-center gap-3 rounded-xl border border-line bg-panel px-4 py-3 text-left transition-colors hover:border-brand/50"
    >
      <Avatar name={wallet.name} />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className="truncate text-sm font-semibold text-fg">{wallet.name}</span>
          {backedUp && <KeychainBadge />}
        </div>
        <div className="text-xs text-muted">
          {walletKindLabel(wallet.type)} · {groups.length} {groups.length === 1 ? "address" : "addresses"}
        </div>
      </div>
      <ChainLogoStack chains={rowChains(groups)} max={4} size={22} />
      <ChevronRight className="h-4 w-4 shrink-0 text-muted" />
    </button>
  );
}

function WalletDetail({
  wallet,
  backedUp,
  onBack,
  onKeychainChanged,
  onPrompt,
}: {
  wallet: Wallet;
  backedUp: boolean;
  onBack: () => void;
  onKeychainChanged: () => Promise<void>;
  onPrompt: (c: PromptControl) => void;
}) {
  const groups = groupAddresses(wallet.addresses);
  const kind = walletKindLabel(wallet.type);
  const capable = keychainCapable(wallet);
  const [busy, setBusy] = useState(false);
  const [fund, setFund] = useState(false);

  const keychainAction = async (action: () => Promise<void>, done: string) => {
    setBusy(true);
    try {
      await action();
      toast.success(done);
      await onKeychainChanged();
    } catch (e) {
      toast.error(typeof e === "string" ? e : "Keychain action failed");
    } finally {
      setBusy(false);
    }
  };

  const copy = (label: string, address: string) => {
    navigator.clipboard?.writeText(address).then(
      () => toast.success(`${label} address copied`),
      () => {},
    );
  };

  return (
    <article className="space-y-5" data-testid="wallet-detail">
      <div className="flex items-center gap-2">
        <Button size="icon" className="h-9 w-9" title="Back to wallets" aria-label="Back to wallets" onClick={onBack}>
          <ArrowLeft className="h-4 w-4" />
        </Button>
        <Avatar name={wallet.name} size={36} />
        <h1 className="min-w-0 truncate text-xl font-semibold text-fg">{wallet.name}</h1>
        <span className="shrink-0 whitespace-nowrap rounded-full bg-accent px-2 py-0.5 text-[11px] font-medium text-muted">{kind}</span>
        {capable && backedUp && <KeychainBadge />}
        {capable && (
          <DropdownMenu.Root>
            <DropdownMenu.Trigger asChild>
              <Button size="icon" className="ml-auto h-9 w-9" aria-label="Keychain" title="Keychain" disabled={busy}>
                {busy ? <Spinner className="h-4 w-4" /> : <Ellipsis className="h-4 w-4" />}
              </Button>
            </DropdownMenu.Trigger>
            <DropdownMenu.Portal>
              <MenuContent align="end" sideOffset={4} className="min-w-52">
                <MenuItem
                  onSelect={() => void keychainAction(() => backupWallet(wallet.name), "Backed up to Keychain")}
                >
                  <KeyRound className="h-4 w-4" />
                  {backedUp ? "Update Keychain backup" : "Back up to Keychain"}
                </MenuItem>
                {backedUp && (
                  <>
                    <DropdownMenu.Separator className="my-1 h-px bg-line" />
                    <MenuItem danger
                      onSelect={() => void keychainAction(() => removeBackup(wallet.name), "Keychain backup removed")}
                    >
                      Remove Keychain backup
                    </MenuItem>
                  </>
                )}
              </MenuContent>
            </DropdownMenu.Portal>
          </DropdownMenu.Root>
        )}
      </div>
      <p className="text-sm text-muted">
        {kind}
        {groups.length > 0 && ` · ${groups.map((g) => g.label).join(", ")}`}
      </p>
      <section className="divide-y divide-line overflow-hidden rounded-xl border border-line bg-panel">
        {groups.map((g) => (
          <button
            key={g.address}
            type="button"
            title={`Copy ${g.label} address`}
            onClick={() => copy(g.label, g.address)}
            className="flex w-full items-center gap-3 px-4 py-3 text-left hover:bg-accent"
          >
            {g.logoChains.length > 1 ? (
              <ChainLogoStack chains={g.logoChains} size={28} />
            ) : (
              <ChainBadge chain={g.logoChains[0] ?? "ethereum"} size={28} />
            )}
            <span className="text-sm font-medium text-fg">{g.label}</span>
            <span className="ml-auto font-mono text-xs text-muted">{shortAddress(g.address)}</span>
          </button>
        ))}
      </section>
      <div className="grid grid-cols-3 gap-3">
        <Tile icon={ArrowDownToLine} label="Deposit" onClick={() => setFund(true)} />
        <Tile icon={ArrowUpRight} label="Withdraw" onClick={() => onPrompt("Withdraw")} />
        <Tile icon={ArrowLeftRight} label="Swap" onClick={() => onPrompt("Swap")} />
      </div>
      <section className="divide-y divide-line overflow-hidden rounded-xl border border-line bg-panel">
        <Row icon={Activity} label="Activity" onClick={() => onPrompt("Activity")} />
        <Row icon={ShieldCheck} label="Backups & security" onClick={() => onPrompt("Backups & security")} />
        <Row icon={Settings} label="Settings" onClick={() => onPrompt("Settings")} />
        <Row icon={CircleHelp} label="Help" onClick={() => onPrompt("Help")} />
      </section>
      <FundWalletDialog wallet={wallet} open={fund} onOpenChange={setFund} tab="buy" />
    </article>
  );
}

function Tile({ icon: Icon, label, onClick }: { icon: typeof Activity; label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="flex flex-col items-center gap-2 rounded-xl border border-line bg-panel py-4 text-sm font-medium text-fg hover:border-brand/50"
    >
      <Icon className="h-5 w-5 text-brand" />
      {label}
    </button>
  );
}

function Row({ icon: Icon, label, onClick }: { icon: typeof Activity; label: string; onClick: () => void }) {
  return (
    <button type="button" onClick={onClick} className="flex w-full items-center gap-3 px-4 py-3 text-left text-sm text-fg hover:bg-accent">
      <Icon className="h-4 w-4 text-muted" />
      {label}
      <ChevronRight className="ml-auto h-4 w-4 text-muted" />
    </button>
  );
}
