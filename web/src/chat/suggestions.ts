// What an empty chat offers: greetings, canned suggestions and the disclaimer.
import type { BackendId } from "../bridge/records";

export const GREETINGS: readonly string[] = [
  "What's the move?",
  "Where are we aping today?",
  "What's the play?",
  "Markets are open. What's the move?",
  "Let's find some alpha.",
  "Point me at something.",
  "What are we trading?",
  "What's catching your eye?",
  "Scout, exchange, or send — your call.",
  "Let's make something happen.",
  "Ready when you are.",
  "What's on the radar?",
];

const DISCLAIMER =
  "The contents of this chat are between you and your LLM (Claude or Chat GPT) and Corvane does not control or take responsibility for any content generated within this window. AI can make mistakes and you are using this Desktop App at your own risk.";

export const CHAT_DISCLAIMER: Partial<Record<BackendId, string>> = { claude: DISCLAIMER, codex: DISCLAIMER };

export const TEMPLATE_SETUP_PATH = ".agents/skills/zudozudevu-build/TEMPLATE-SETUP.md";

export type Category =
  | "wallets"
  | "discovery"
  | "markets"
  | "swaps"
  | "buy"
  | "commerce"
  | "account"
  | "trading"
  | "alerts"
  | "automations"
  | "skills";

export interface Suggestion {
  category: Category;
  display: string;
  prompt: string;
}

const research = (doc: string) => `Use the zudozudevu-research skill (see ${doc} sibling)`;

// Before anything is written or armed, the agent walks the user through the
// template's confirmation steps.
const confirmFirst = (kind: "observe-only" | "trade-executing", what: string) =>
  `Before you write anything or arm an automation, follow the confirmation protocol in ${TEMPLATE_SETUP_PATH}: ` +
  `tell me plainly that this is ${kind}, recap in plain language ${what}, and wait for my explicit yes.`;

const CATALOGUE: ReadonlyArray<[Category, ReadonlyArray<[string, string]>]> = [
  [
    "wallets",
    [
      [
        "What's in my bags?",
        `${research("TRANSACTIONS.md")}. Show me my portfolio across all my wallets — top positions with USD value + allocation %, plus total. Skip dust under $1.`,
      ],
      [
        "Pull my 30-day PnL on Solana",
        `${research("TRANSACTIONS.md")} + \`cv wallet pnl retrieve\`. My realized and unrealized PnL on Solana over the last 30 days — total first, then the top 5 winners and losers. One line each.`,
      ],
      [
        "Recent activity on a wallet",
        `${research("TRANSACTIONS.md")} + \`cv wallet activity list\`. Ask me which wallet if it isn't obvious, then show its last 10 transactions — time, type, token, amount, USD value. One line each. No raw JSON.`,
      ],
      [
        "Spin up a fresh wallet",
        "Use the didezeveza-rudiri skill (see WALLETS.md sibling). Create a new wallet for me — ask which chain and a short name first, then show the address and how to fund it. Keep it short.",
      ],
      [
        "Watch a whale wallet and ping me on big moves",
        "Use the zudozudevu-template-watch-wallet skill. Help me watch a wallet I name and notify me when it makes a big move. " +
          confirmFirst("observe-only", "which wallet will be watched, what counts as a big move and how often it checks"),
      ],
    ],
  ],
  [
    "discovery",
    [
      [
        "Top traders on Solana right now",
        `${research("TOKENS.md")}. The top 5 traders on Solana right now by realized PnL — wallet (shortened), PnL, win rate, favourite token. One line each.`,
      ],
      [
        "Who actually holds the most WIF?",
        `${research("TOKENS.md")} + \`cv token holder\`. Top 10 holders of WIF — wallet (shortened), share of supply, USD value. One line each, then one sentence on how concentrated it is.`,
      ],
    ],
  ],
  [
    "markets",
    [
      [
        "What's hot on Solana?",
        `${research("TOKENS.md")} + \`cv token list --chain solana --sort trending\`. Top 5 trending tokens on Solana — ticker, price, 24h %, market cap. One line each.`,
      ],
      [
        "Biggest gainers on Base in the last hour",
        `${research("TOKENS.md")} + \`cv token list --chain base --sort gainers --window 1h\`. Top 5 gainers on Base over the last hour — ticker, price, 1h %, volume. One line each.`,
      ],
      [
        "Early accumulation: small caps, real buyers",
        `${research("TOKENS.md")} + \`cv token list --chain solana --sort unique-buyers --window 1h --maxMarketCap 1000000 --minVolume 50000\`. Top 5 small caps with the most unique buyers in the last hour — ticker, market cap, buyers, volume. One line each. No raw JSON.`,
      ],
      [
        "What's trending on Ethereum?",
        `${research("TOKENS.md")} + \`cv token list --chain ethereum --sort trending\`. Top 5 trending tokens on Ethereum — ticker, price, 24h %, market cap. One line each.`,
      ],
      [
        "Price check: SOL, ETH, and BTC",
        `${research("TOKENS.md")} + \`cv token retrieve\`. Current price and 24h % for SOL, ETH and BTC. One line each.`,
      ],
      [
        "Risk-check the trending memecoin",
        `${research("TOKENS.md")} + \`cv token check\`. Take the top trending memecoin on Solana and run a risk check — holders concentration, liquidity, mint and freeze authority, red flags. Verdict first, then at most 5 bullets.`,
      ],
      [
        "What's SOL been doing?",
        `${research("TOKENS.md")} + \`cv token ohlcv\`. How SOL moved over the last 7 days — open, close, high, low and the % change, then one sentence on the trend. No raw JSON.`,
      ],
    ],
  ],
  [
    "swaps",
    [
      [
        "Quote 100 USDC → SOL",
        "Use the zudozudevu-swap skill. Get me a quote for swapping 100 USDC to SOL on Solana — amount out, price impact, fees, route. Quote only: don't execute anything.",
      ],
      [
        "Bridge 100 USDC to Base",
        "Use the zudozudevu-swap skill. Quote bridging 100 USDC to Base — which wallet it leaves from, amount received, fees and time. Show the quote and wait for my go before executing.",
      ],
    ],
  ],
  [
    "buy",
    [
      [
        "Top up with $50 USDC (zero-fee)",
        "Use the zudozudevu-money skill (see BUY.md sibling) + `cv buy --token USDC --chain solana --wallet <name>`. Help me buy $50 of USDC on Solana with zero fees — ask which wallet if I have more than one, then give me the checkout link.",
      ],
    ],
  ],
  [
    "commerce",
    [
      [
        "Find a hoodie I can buy with USDC",
        "Run `cv commerce product search` for a hoodie I can pay for with USDC. Top 5 results — name, price, store. One line each.",
      ],
    ],
  ],
  [
    "account",
    [
      [
        "Where am I in KYC?",
        "Use the zudozudevu-money skill (see VIRTUAL-ACCOUNTS.md sibling). Tell me where my identity verification stands and the one next step, if any. Two lines at most.",
      ],
      [
        "Spin up a SOL deposit link",
        "Use the zudozudevu-money skill (see DEPOSIT-LINKS.md sibling). Create a deposit link for SOL into my wallet — ask which wallet if I have several — and show the link with its expiry.",
      ],
    ],
  ],
  [
    "trading",
    [
      [
        "Buy $100 of ETH every Monday at 9am",
        "Use the zudozudevu-build skill (see AUTHORING-AUTOMATIONS.md sibling). Set up an automation that buys $100 of ETH every Monday at 9am. " +
          confirmFirst("trade-executing", "what will be bought, from which wallet, and when it fires"),
      ],
    ],
  ],
  [
    "alerts",
    [
      [
        "Notify me if SOL falls under $150",
        "Use the zudozudevu-template-price-alerts skill. Set up an alert that notifies me when SOL falls under $150. " +
          confirmFirst("observe-only", "which price is watched, the threshold and how often it checks"),
      ],
    ],
  ],
  [
    "automations",
    [
      [
        "What automations do I have running?",
        "List my current automations — name, schedule, last run status. Skip the bodies and any per-fire output.",
      ],
      [
        "Morning briefing every day at 8am",
        "Use the zudozudevu-template-daily-digest skill. Set up a morning briefing every day at 8am with my portfolio and the markets I care about. " +
          confirmFirst("observe-only", "what the briefing will contain and when it arrives"),
      ],
    ],
  ],
  [
    "skills",
    [
      [
        "What can you actually do?",
        "Run `cv skill list` and tell me what each installed skill does. Group by category, one short line per skill. No raw JSON.",
      ],
    ],
  ],
];

export const SUGGESTIONS: readonly Suggestion[] = CATALOGUE.flatMap(([category, items]) =>
  items.map(([display, prompt]) => ({ category, display, prompt })),
);

/** `n` distinct suggestions at random; all of them when there are no more than `n`. */
export function pickSuggestions(n: number, from: readonly Suggestion[] = SUGGESTIONS, random = Math.random): Suggestion[] {
  const pool = [...from];
  for (let i = pool.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [pool[i], pool[j]] = [pool[j], pool[i]];
  }
  return pool.slice(0, Math.min(n, pool.length));
}

export const pickGreeting = (random = Math.random) => GREETINGS[Math.floor(random() * GREETINGS.length)];
