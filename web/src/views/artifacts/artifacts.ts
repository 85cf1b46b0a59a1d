import { Compass, CreditCard, Sparkles, Wallet, type LucideIcon } from "lucide-react";
import type { Artifact } from "../../bridge/records";
import type { CatalogFeature } from "../catalog/CatalogHero";

export const HERO_COVER_SLUGS = ["zelo-agents-card", "wallet-overview", "tokens"] as const;

const ICONS: Record<string, LucideIcon> = {
  "zelo-agents-card": CreditCard,
  "wallet-overview": Wallet,
  tokens: Compass,
};

export function artifactIcon(slug: string): LucideIcon {
  return Object.hasOwn(ICONS, slug) ? ICONS[slug] : Sparkles;
}

/** The artifacts whose title, description or slug contains the search text (any case). */
export function filterArtifacts(list: readonly Artifact[], search: string): readonly Artifact[] {
  const q = search.trim().toLowerCase();
  if (!q) return list;
  return list.filter(
    (a) =>
      (a.title ?? "").toLowerCase().includes(q) ||
      (a.description ?? "").toLowerCase().includes(q) ||
      a.name.toLowerCase().includes(q),
  );
}

export const BUILD_ARTIFACT_PROMPT =
  "Use the zudozudevu-build skill (AUTHORING-ARTIFACTS.md sibling) to build a custom dashboard for me. Ask what I want it to do, walk me through the design conversationally, then build it and tell me it's ready in my Artifacts. Don't narrate file paths or HTML internals; speak in outcomes.";

/** The hero's examples, with the covers that have loaded. */
export function artifactFeatures(covers: Readonly<Record<string, string>>): CatalogFeature[] {
  return [
    {
      icon: CreditCard,
      title: "ZudoZudevu Card",
      subtitle: "A virtual debit card you control — funded from your wallet, usable anywhere Visa is accepted.",
      ctaLabel: "Open Card",
      prompt: "Open the zelo-agents-card artifact and walk me through setting up + funding the card.",
      coverImageDataUrl: covers["zelo-agents-card"],
    },
    {
      icon: Wallet,
      title: "Wallet Viewer",
      subtitle: "Drop in a wallet address, pick a chain, and see every token it holds with logos and balances.",
      ctaLabel: "Open Wallet Viewer",
      prompt: "Open the wallet-overview artifact so I can paste a wallet address and pick a chain.",
      coverImageDataUrl: covers["wallet-overview"],
    },
    {
      icon: Compass,
      title: "Tokens",
      subtitle:
        "Look up any token — price, market cap, and recent action at a glance. Read-only market data, educational only — not investment advice.",
      ctaLabel: "Open Tokens",
      prompt: "Open the tokens artifact so I can look up a token.",
      coverImageDataUrl: covers.tokens,
    },
    {
      icon: Sparkles,
      title: "Build your own dashboard",
      subtitle: "Describe a custom view — a watchlist, a P&L tracker, an arb monitor — and the agent writes the HTML.",
      ctaLabel: "Create Artifact",
      prompt:
        "Use the zudozudevu-build skill (AUTHORING-ARTIFACTS.md sibling) to build a custom dashboard for me. Ask what I want it to show and which data, then build it and tell me it's ready in my Artifacts. Don't narrate file paths or HTML internals; speak in outcomes.",
      userMessage: "I want a dashboard that shows my Friday DCA results over time",
      aiResponse:
        "Got it. I'll build a DCA-tracker dashboard that pulls your Friday SOL buys and plots each fill against the spot price. Give me a sec and it'll show up in your Artifacts.",
    },
  ];
}
