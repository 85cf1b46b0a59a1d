// Chain keys as the Corvane CLI names them, how the page shows them, and the
// fixed choices of the import and funding forms.

const CHAIN_NAMES: Record<string, string> = {
  ethereum: "Ethereum",
  base: "Base",
  arbitrum: "Arbitrum",
  robinhood: "Robinhood Chain",
  polygon: "Polygon",
  optimism: "Optimism",
  bnb: "BNB Chain",
  avalanche: "Avalanche",
  bitcoin: "Bitcoin",
  solana: "Solana",
  tron: "Tron",
  ton: "TON",
  filecoin: "Filecoin",
};

/** The display name of a chain key; unknown keys are shown as they are. */
export function chainName(chain: string): string {
  return Object.hasOwn(CHAIN_NAMES, chain) ? CHAIN_NAMES[chain] : chain;
}

// Test networks share the logo of their main network.
const CHAIN_LOGOS: Record<string, string> = {
  ethereum: "/logos/ethereum.jpg",
  base: "/logos/base.jpg",
  arbitrum: "/logos/arbitrum.jpg",
  optimism: "/logos/optimism.jpg",
  polygon: "/logos/polygon.jpg",
  solana: "/logos/solana.jpg",
  robinhood: "/logos/robinhood.png",
  bnb: "/logos/bnb.png",
  avalanche: "/logos/avalanche.png",
  bitcoin: "/logos/bitcoin.png",
  tron: "/logos/tron.png",
  ton: "/logos/ton.png",
  filecoin: "/logos/filecoin.png",
  tempo: "/logos/tempo.svg",
  "tempo-moderato": "/logos/tempo.svg",
  "ethereum-sepolia": "/logos/ethereum.jpg",
  "base-sepolia": "/logos/base.jpg",
  "arbitrum-sepolia": "/logos/arbitrum.jpg",
  "polygon-amoy": "/logos/polygon.jpg",
  "solana-devnet": "/logos/solana.jpg",
  "bnb-testnet": "/logos/bnb.png",
};

/** The logo file of a chain key, or null when the page has none. */
export function chainLogo(chain: string): string | null {
  return Object.hasOwn(CHAIN_LOGOS, chain) ? CHAIN_LOGOS[chain] : null;
}

/** Chains a private key can be imported for, in the order the picker lists them. */
export const IMPORT_CHAINS = [
  "solana",
  "ethereum",
  "base",
  "arbitrum",
  "robinhood",
  "polygon",
  "optimism",
  "bnb",
  "bitcoin",
] as const;

export interface FundingOption {
  id: string;
  token: string;
  chain: string;
  label: string;
}

export const FUNDING_OPTIONS: readonly FundingOption[] = [
  { id: "usdc-solana", token: "USDC", chain: "solana", label: "USDC · Solana" },
  { id: "usdc-base", token: "USDC", chain: "base", label: "USDC · Base" },
  { id: "eth-ethereum", token: "ETH", chain: "ethereum", label: "ETH · Ethereum" },
];

/** Card purchase amounts in US dollars. */
export const FUNDING_AMOUNTS = [50, 100, 250] as const;
