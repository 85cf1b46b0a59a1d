// The rules of the onboarding flow, apart from its screens.
import { type Backends, readyBackends } from "../boot/backends";
import type { Wallet } from "../dialogs/cli";

export type OnboardingStep = "splash" | "consent" | "login" | "harness" | "wallet" | "fund";

/** The steps the progress dots stand for, in order (the splash has none). */
export const PROGRESS_STEPS: readonly OnboardingStep[] = ["consent", "login", "harness", "wallet", "fund"];

export const PROBE_TIMEOUT_MS = 12_000;
export const CAPTCHA_TIMEOUT_MS = 30_000;
export const RESEND_SECONDS = 30;

/** Some agent program can take a chat. */
export const someReady = (b: Backends | null): boolean => b != null && readyBackends(b).length > 0;

/** Where a (re)opened onboarding starts once it knows what is already settled. */
export function startStep(acknowledged: boolean, signedIn: boolean, backends: Backends): OnboardingStep {
  if (!acknowledged) return "splash";
  if (!signedIn) return "login";
  return someReady(backends) ? "wallet" : "harness";
}

/** After the consent step; back-ends not known yet count as none ready. */
export function afterConsent(signedIn: boolean, backends: Backends | null): OnboardingStep {
  if (!signedIn) return "login";
  return someReady(backends) ? "wallet" : "harness";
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
