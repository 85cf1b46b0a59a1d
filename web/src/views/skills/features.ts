import { Compass, Telescope, Wrench } from "lucide-react";
import type { CatalogFeature } from "../catalog/CatalogHero";

export const SKILL_FEATURES: readonly CatalogFeature[] = [
  {
    icon: Compass,
    title: "Walk me through ZudoZudevu",
    subtitle: "Orient yourself in 30 seconds — what's possible, what to try first.",
    ctaLabel: "Try in chat",
    prompt: "Use the zudozudevu-orient skill. Walk me through ZudoZudevu — what can I do here, where do I start?",
    userMessage: "What can I do here?",
    aiResponse:
      "You've got seven built-in skills covering money moves, research, accounts, and authoring. Want me to start with a portfolio snapshot, or set up your first automation?",
  },
  {
    icon: Telescope,
    title: "Watch a whale on Solana",
    subtitle: "Fork the watch-wallet template — ping me when a target wallet moves.",
    ctaLabel: "Create from template",
    prompt:
      "Use the zudozudevu-template-watch-wallet template. Watch a specific wallet for swaps + transfers above $10k — walk me through the address and save the skill.",
    userMessage: "Watch wallet ABC for swaps > $10k",
    aiResponse:
      "Setting up wallet-watch on ABC for swaps + transfers over $10k USD. I'll poll every 15 min. Want to wire this as an automation too, or just keep it on-demand?",
  },
  {
    icon: Wrench,
    title: "Create your own skill",
    subtitle: "Describe a workflow from scratch — the agent writes the SKILL.md for you.",
    ctaLabel: "Create Skill",
    prompt:
      "Use the zudozudevu-build skill — specifically the AUTHORING-SKILLS.md sibling. I want to create a custom skill from scratch. Walk me through it: ask what triggers it, what it should do, then save the SKILL.md to my user dir.",
    userMessage: "I want a skill that summarizes my Solana NFT floor prices every morning",
    aiResponse:
      "Sounds good. I'll author a skill that polls the floor for your owned collections and surfaces moves. What's your wallet, and what threshold should I flag?",
  },
];

export const BUILD_SKILL_PROMPT =
  "Use the zudozudevu-build skill (AUTHORING-SKILLS.md sibling) to capture a new skill for me. Ask what workflow I want, walk me through it conversationally, then create it and tell me it's ready and how to run it. If it's the kind that should run on a schedule, offer to set it up as an automation too. Don't narrate file paths; speak in outcomes.";
