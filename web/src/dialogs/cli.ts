// The Corvane CLI as the page uses it: run through the native side with JSON
// output, and the wallet records it lists.
import { invoke } from "../bridge";

/**
 * Runs the CLI with "--json" in front of the arguments and parses what it
 * prints. A CLI failure rejects with its message (a string); output that is
 * not JSON rejects with a parse error (not a string).
 */
export async function runCliJson(args: readonly string[]): Promise<unknown> {
  const out = await invoke("run_corvane", { args: ["--json", ...args] });
  return JSON.parse(String(out));
}

export interface Wallet {
  name: string;
  type?: string;
  addresses?: Record<string, string>;
  [key: string]: unknown;
}

/** The wallet records of a `wallet list` answer: the array itself or its `items`. */
export function walletsOf(value: unknown): Wallet[] {
  const list = Array.isArray(value)
    ? value
    : value && typeof value === "object" && Array.isArray((value as { items?: unknown }).items)
      ? (value as { items: unknown[] }).items
      : [];
  return list.filter(
    (w): w is Wallet => !!w && typeof w === "object" && typeof (w as { name?: unknown }).name === "string",
  );
}

/** The user's wallets; any failure counts as none. */
export async function listWallets(): Promise<Wallet[]> {
  try {
    return walletsOf(await runCliJson(["wallet", "list"]));
  } catch {
    return [];
  }
}
