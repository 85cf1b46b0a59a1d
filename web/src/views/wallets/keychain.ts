// Keychain backups of wallets, through the CLI's `wallet keychain` commands.
import { runCliJson } from "../../dialogs/cli";

type RunCli = (args: readonly string[]) => Promise<unknown>;

interface Skipped {
  name: string;
  reason: string;
}

const obj = (v: unknown): Record<string, unknown> => (v && typeof v === "object" ? (v as Record<string, unknown>) : {});
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

function skippedOf(v: unknown): Skipped[] {
  return list(obj(v).skipped).map((s) => ({
    name: String(obj(s).name ?? ""),
    reason: String(obj(s).reason ?? ""),
  }));
}

/** Names of the wallets that have a Keychain backup. */
export async function listKeychain(run: RunCli = runCliJson): Promise<string[]> {
  return list(obj(await run(["wallet", "keychain", "list"])).wallets).filter((n): n is string => typeof n === "string");
}

/** Backs one wallet up; throws the skip reason (or a fixed text) when the CLI did not. */
export async function backupWallet(name: string, run: RunCli = runCliJson): Promise<void> {
  const answer = await run(["wallet", "keychain", "backup", "--wallet", name]);
  if (list(obj(answer).backedUp).includes(name)) return;
  throw skippedOf(answer).find((s) => s.name === name)?.reason || "Backup did not complete";
}

export async function removeBackup(name: string, run: RunCli = runCliJson): Promise<void> {
  await run(["wallet", "keychain", "delete", "--wallet", name]);
}

export interface RestoreOutcome {
  restored: number;
  /** The first reason a name was not restored, if any. */
  firstSkipped?: string;
}

/** Restores each name in turn; a failing name is skipped with its reason. */
export async function restoreWallets(names: readonly string[], run: RunCli = runCliJson): Promise<RestoreOutcome> {
  let restored = 0;
  const skipped: Skipped[] = [];
  for (const name of names) {
    try {
      const answer = await run(["wallet", "keychain", "restore", "--wallet", name]);
      restored += list(obj(answer).restored).length;
      skipped.push(...skippedOf(answer));
    } catch (e) {
      skipped.push({ name, reason: typeof e === "string" ? e : "Restore failed" });
    }
  }
  return { restored, firstSkipped: skipped[0]?.reason };
}
