// The wallets view's reading of the CLI's wallet records: address groups,
// receive targets, short addresses, avatar colours and prompt-safe names.
import { chainName } from "../../dialogs/chains";
import type { Wallet } from "../../dialogs/cli";

export const EVM_CHAIN_ORDER = [
  "ethereum",
  "base",
  "arbitrum",
  "polygon",
  "optimism",
  "robinhood",
  "bnb",
  "avalanche",
  "tempo",
] as const;

export function walletKindLabel(type: string | undefined): string {
  if (type === "hd") return "Seed phrase";
  if (type === "imported") return "Imported key";
  if (type === "hardware") return "Hardware";
  return type ?? "";
}

/** Every wallet but a hardware one can be backed up to the Keychain. */
export function keychainCapable(w: Wallet): boolean {
  return w.type !== "hardware";
}

export function isTestnet(chain: string): boolean {
  return /-(devnet|testnet|sepolia|amoy|moderato)$/i.test(chain);
}

export function isEvmAddress(address: string): boolean {
  return /^0x[0-9a-fA-F]{40}$/.test(address);
}

export interface AddressGroup {
  address: string;
  chains: string[];
  label: string;
  logoChains: string[];
}

function evmRank(chain: string): number {
  const i = (EVM_CHAIN_ORDER as readonly string[]).indexOf(chain);
  return i < 0 ? EVM_CHAIN_ORDER.length : i;
}

/** A wallet's addresses, one group per distinct address, EVM first, then Solana, then Bitcoin. */
export function groupAddresses(addresses: Record<string, string> | undefined | null): AddressGroup[] {
  const byAddress = new Map<string, string[]>();
  for (const [chain, address] of Object.entries(addresses ?? {})) {
    if (typeof address !== "string" || address === "") continue;
    const chains = byAddress.get(address);
    if (chains) chains.push(chain);
    else byAddress.set(address, [chain]);
  }
  const groups: AddressGroup[] = [];
  for (const [address, chains] of byAddress) {
    const evm = isEvmAddress(address);
    const mains = chains.filter((c) => !isTestnet(c));
    const label = evm ? "Ethereum" : chainName(mains[0] ?? chains[0]);
    // A stable sort keeps chains outside the EVM order after it, as they came.
    let logoChains = evm ? [...mains].sort((a, b) => evmRank(a) - evmRank(b)) : mains;
    if (logoChains.length === 0) logoChains = [chains[0]];
    groups.push({ address, chains, label, logoChains });
  }
  const rank = (g: AddressGroup) =>
    isEvmAddress(g.address)
      ? 0
      : g.logoChains.includes("solana") || g.chains.includes("solana")
        ? 1
        : g.logoChains.includes("bitcoin") || g.chains.includes("bitcoin")
          ? 2
          : 3;
  return groups
    .map((g, i) => ({ g, i, r: rank(g) }))
    .sort((a, b) => a.r - b.r || a.i - b.i)
    .map((x) => x.g);
}

/** Addresses longer than 16 characters as their first 8 and last 6. */
export function shortAddress(address: string): string {
  return address.length > 16 ? `${address.slice(0, 8)}…${address.slice(-6)}` : address;
}

export const AVATAR_GRADIENTS = [
  "linear-gradient(135deg, #10b981, #14b8a6)",
  "linear-gradient(135deg, #0ea5e9, #6366f1)",
  "linear-gradient(135deg, #8b5cf6, #d946ef)",
  "linear-gradient(135deg, #f59e0b, #f97316)",
  "linear-gradient(135deg, #f43f5e, #ec4899)",
] as const;

/** Which of the five avatar colours a wallet name gets. */
export function avatarIndex(name: string): number {
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (Math.imul(h, 31) + name.charCodeAt(i)) >>> 0;
  return h % AVATAR_GRADIENTS.length;
}

export interface ReceiveTarget {
  id: string;
  label: string;
  chain: string;
  address: string;
}

/** Where a wallet can receive: each EVM chain on its own, one target per other address. */
export function receiveTargets(groups: readonly AddressGroup[]): ReceiveTarget[] {
  const out: ReceiveTarget[] = [];
  for (const g of groups) {
    if (g.label === "Ethereum") {
      for (const chain of g.logoChains) out.push({ id: `evm:${chain}`, label: chainName(chain), chain, address: g.address });
    } else {
      const chain = g.logoChains.find((c) => !isTestnet(c)) ?? g.chains.find((c) => !isTestnet(c)) ?? g.chains[0];
      out.push({ id: chain, label: g.label, chain, address: g.address });
    }
  }
  return out;
}

/**
 * A wallet name as it may stand in a chat prompt: ASCII letters, digits, "_",
 * ".", "-" and single blanks, at most 64 characters.
 */
export function promptName(name: string): string {
  const clean = name
    .replace(/[^A-Za-z0-9_\s.-]/g, "")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, 64);
  return clean || "selected wallet";
}

export type PromptControl = "Withdraw" | "Swap" | "Activity" | "Backups & security" | "Settings" | "Help";

const PROMPTS: Record<PromptControl, [string, string]> = {
  Withdraw: [
    "Use the zudozudevu-money skill (TRANSFER.md). Help me send tokens from wallet ",
    ". Ask me for token, chain, amount, and destination.",
  ],
  Swap: [
    "Use the zudozudevu-swap skill. Quote a swap on wallet ",
    " — ask me for the pair and amount, then show the quote before executing.",
  ],
  Activity: ["Show recent activity for wallet ", " and summarize the last few transfers."],
  "Backups & security": [
    "Help me secure wallet ",
    " — Keychain backup, export rules, and what NOT to share with agents.",
  ],
  Settings: ["What settings and CLI commands apply to wallet ", "? Keep it short."],
  Help: ["I need help with my Corvane Agents wallet ", ". Walk me through receive, send, and swap."],
};

export function walletPrompt(control: PromptControl, walletName: string): string {
  const [before, after] = PROMPTS[control];
  return `${before}"${promptName(walletName)}"${after}`;
}

/** The chains a wallet row shows: the Ethereum group's when there is one, else every group's. */
export function rowChains(groups: readonly AddressGroup[]): string[] {
  const eth = groups.find((g) => g.label === "Ethereum");
  return (eth ? eth.logoChains : groups.flatMap((g) => g.logoChains)).slice(0, 5);
}

/** Names backed up in the Keychain that are not wallets here. */
export function restorableNames(keychain: readonly string[], wallets: readonly Wallet[] | null): string[] {
  const here = new Set((wallets ?? []).map((w) => w.name));
  return keychain.filter((n) => !here.has(n));
}

export function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}
