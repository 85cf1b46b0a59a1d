// What the user pasted into the import form: a recovery phrase or a private key.
// Only the kind is ever derived from the text; the text itself goes nowhere but
// the import command.

export type SecretKind =
  | { kind: "empty" }
  | { kind: "mnemonic"; words: number; label: string }
  | { kind: "evm-key"; label: string; chain: "ethereum" }
  | { kind: "solana-key"; label: string; chain: "solana" };

export function detectSecret(text: string): SecretKind {
  const t = text.trim();
  if (t === "") return { kind: "empty" };
  const words = t.split(/\s+/);
  if ((words.length === 12 || words.length === 24) && words.every((w) => /^[a-z]+$/.test(w))) {
    return { kind: "mnemonic", words: words.length, label: `${words.length}-word seed phrase` };
  }
  const hex = t.startsWith("0x") ? t.slice(2) : t;
  if (/^(?:[0-9a-fA-F]{64}|[0-9a-fA-F]{128})$/.test(hex)) {
    return { kind: "evm-key", label: "Ethereum / EVM private key", chain: "ethereum" };
  }
  return { kind: "solana-key", label: "Solana private key", chain: "solana" };
}
