// The rules of the onboarding flow, apart from its screens.
import type { BackendId, BackendStatus } from "../bridge/types";
import type { Wallet } from "../dialogs/cli";
import type { HarnessRow } from "../dialogs/AgentRow";

export type OnboardingStep = "splash" | "consent" | "login" | "harness" | "wallet" | "fund";

/** The steps the progress dots stand for, in order (the splash has none). */
export const PROGRESS_STEPS: readonly OnboardingStep[] = ["consent", "login", "harness", "wallet", "fund"];

export const PROBE_TIMEOUT_MS = 12_000;
export const CAPTCHA_TIMEOUT_MS = 30_000;
export const RESEND_SECONDS = 30;

/** One row per back-end, always claude then codex, from a `list_backends` answer. */
export function harnessRows(list: readonly BackendStatus[]): HarnessRow[] {
  return (["claude", "codex"] as const).map((id) => {
    const b = list.find((x) => x && x.id === id);
    return { id, installed: b != null && b.version != null, authed: b?.authed === true };
  });
}

export const rowReady = (r: HarnessRow) => r.installed && r.authed;

/** Codex only when no Claude row is ready and a Codex row is. */
export function preferredFromRows(rows: readonly HarnessRow[]): BackendId {
  const ready = (id: BackendId) => rows.some((r) => r.id === id && rowReady(r));
  return !ready("claude") && ready("codex") ? "codex" : "claude";
}

/** Where a (re)opened onboarding starts once it knows what is already settled. */
export function startStep(acknowledged: boolean, signedIn: boolean, rows: readonly HarnessRow[]): OnboardingStep {
  if (!acknowledged) return "splash";
  if (!signedIn) return "login";
  return rows.some(rowReady) ? "wallet" : "harness";
}

/** After the consent step. */
export function afterConsent(signedIn: boolean, rows: readonly HarnessRow[] | null): OnboardingStep {
  if (!signedIn) return "login";
  return rows != null && rows.some(rowReady) ? "wallet" : "harness";
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function validEmail(trimmed: string): boolean {
  return EMAIL.test(trimmed);
}

/** Wallets offered for funding on a chain: those with an address there (or on Ethereum or Solana), else all. */
export function fundableWallets(wallets: readonly Wallet[], chain: string): Wallet[] {
  const has = (w: Wallet, c: string) => !!w.addresses?.[c];
  const kept = wallets.filter((w) => has(w, chain) || has(w, "ethereum") || has(w, "solana"));
  return kept.length ? kept : [...wallets];
}

/** Where funds for a chain land in a wallet: its address there, else its EVM one (not for Solana), else its Solana one. */
export function receiveAddress(wallet: Wallet | null | undefined, chain: string): string | null {
  const a = wallet?.addresses ?? {};
  return a[chain] || (chain !== "solana" ? a.ethereum : undefined) || a.solana || null;
}
