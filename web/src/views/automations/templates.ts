// The prompts behind "Create" and the automation templates. The agent holds the
// confirmation dialogue and writes the skill and the automations.json entry itself;
// these texts tell it how.
import type { SkillRecord } from "../../bridge/records";

/** The shared setup protocol, relative to the app folder (~/.zudozudevu). */
export const TEMPLATE_SETUP_PATH = ".agents/skills/zudozudevu-build/TEMPLATE-SETUP.md";

const TEMPLATE_PREFIX = "zudozudevu-template-";
const SKILL_PREFIX = "zudozudevu-";

export type TemplateKind = "strategy" | "trading" | "watch" | "plain";

export const TRADING_TEMPLATES: readonly string[] = [
  "accumulate",
  "armed-entry",
  "bracket",
  "buy-the-dip",
  "limit-buy",
  "portfolio",
  "protect-winner",
  "stop-loss",
  "take-profit-ladder",
  "trailing-stop",
];

type TemplateFields = Pick<SkillRecord, "name" | "label" | "skillDir">;

/** The template's name without the "zudozudevu-template-" prefix. */
export function templateSlug(t: Pick<SkillRecord, "name">): string {
  return t.name.startsWith(TEMPLATE_PREFIX) ? t.name.slice(TEMPLATE_PREFIX.length) : t.name;
}

/** Its own label when that is a real one; otherwise the name made readable ("Buy The Dip"). */
export function templateDisplayName(t: Pick<SkillRecord, "name" | "label">): string {
  const label = (typeof t.label === "string" ? t.label : "").trim();
  if (label && label !== t.name && !label.toLowerCase().startsWith(SKILL_PREFIX)) return label;
  const bare = t.name.startsWith(TEMPLATE_PREFIX)
    ? t.name.slice(TEMPLATE_PREFIX.length)
    : t.name.startsWith(SKILL_PREFIX)
      ? t.name.slice(SKILL_PREFIX.length)
      : t.name;
  return bare
    .split("-")
    .filter((p) => p !== "")
    .map((p) => p.charAt(0).toUpperCase() + p.slice(1))
    .join(" ");
}

export function templateKind(t: Pick<SkillRecord, "name">): TemplateKind {
  const slug = templateSlug(t);
  if (slug === "strategy-builder") return "strategy";
  if (TRADING_TEMPLATES.includes(slug)) return "trading";
  if (slug === "watch-wallet") return "watch";
  return "plain";
}

const ASK = '"Did I get that right? Anything to change?"';

export const OBSERVE_ONLY_PROTOCOL = [
  `Before writing any files or enabling an automation, read \`${TEMPLATE_SETUP_PATH}\` alongside this template's SKILL.md and follow the **Confirmation protocol** exactly:`,
  "",
  "1. **Disclosure** — summarize the correct disclosure block (observe-only or trade-executing) in plain language. This template is **observe-only** — it never trades.",
  "2. **Recap** — restate what you understood: what is watched, every threshold, schedule in plain words, notify vs trade, one-shot vs recurring.",
  `3. **Ask** — ${ASK}`,
  "4. **Hard stop** — do not write skills, edit automations.json, or enable anything until I reply with an explicit yes.",
  "5. **After yes** — set it up and tell me it's in Automations (how to pause).",
].join("\n");

export const TRADE_EXECUTING_PROTOCOL = [
  `Before writing any files, enabling an automation, or executing trades, read \`${TEMPLATE_SETUP_PATH}\` and follow the **Confirmation protocol** exactly:`,
  "",
  "1. **Disclosure** — summarize the **Trade-executing disclosure** in plain language (real DEX swaps from my wallet, my responsibility, not advice, monitor actively).",
  "2. **Recap** — restate triggers, swap direction, amounts, wallet, schedule, one-shot vs recurring.",
  `3. **Ask** — ${ASK}`,
  "4. **Hard stop** — do not write files, create the automation, or swap until I reply with an explicit yes.",
  "5. **After yes** — set it up; remind me to pause in Automations anytime.",
].join("\n");

export const STRATEGY_PROTOCOL = [
  `Before writing any files, enabling an automation, or executing a trade, read \`${TEMPLATE_SETUP_PATH}\` and follow the **Confirmation protocol** exactly:`,
  "",
  "1. **Classify the plan** — if any step can move funds, use the Trade-executing disclosure for the whole plan; otherwise use Observe-only.",
  "2. **Disclosure** — summarize the selected disclosure in plain language.",
  "3. **Recap** — restate every clock and action. For trades include triggers, swap direction, amount or full-balance behavior, wallet, and risk limits.",
  `4. **Ask** — ${ASK}`,
  "5. **Hard stop** — do not write skills, edit automations.json, enable anything, or trade until I reply with an explicit yes.",
  "6. **After yes** — set it up and tell me how to pause it in Automations.",
].join("\n");

export const CREATE_AUTOMATION_PROMPT =
  "Use the zudozudevu-build skill to set up something that runs on a schedule for me. Read `" +
  TEMPLATE_SETUP_PATH +
  "`: deliver the right disclosure (observe-only unless this will trade), recap what you understood in plain language, and wait for my explicit yes before writing anything or turning it on. Ask what I want checked or done and how often — conversationally — then set it up paused until I turn it on. Don't mention files, JSON, or technical setup; speak in outcomes.";

const PROTOCOL: Record<TemplateKind, string> = {
  strategy: STRATEGY_PROTOCOL,
  trading: TRADE_EXECUTING_PROTOCOL,
  watch: OBSERVE_ONLY_PROTOCOL,
  plain: OBSERVE_ONLY_PROTOCOL,
};

const CONVERSATION: Record<TemplateKind, string> = {
  strategy:
    "- Start with my **goal** (one sentence), then ask one at a time: universe (tokens/wallet), whether it should only watch, propose an action, or trade automatically, the limits for any trade, and how often checks are OK. Map to a pattern in LEGOS.md — say why it fits. Resolve tickers and wallets with `cv token search` / `cv wallet list`.",
  trading:
    "- Open with one sentence on what this template does. Follow its required-values list and ask only the unanswered questions, one at a time. Before recap, resolve every token/stable and wallet; make the exact trigger, swap direction, amount or full-balance behavior, risk limits, schedule, and terminal/recurring behavior unambiguous.",
  watch:
    "- Open with one sentence on what this will watch. Ask one at a time for the wallet (offer my wallets from `cv wallet list`, but accept a pasted external address), chain, activity types, USD threshold, and schedule. Explain that the first successful run seeds recent history without alerting.",
  plain:
    "- Open with one sentence on what this will do, then follow the template's required-values list and ask only unanswered questions, one at a time. Resolve ticker symbols and named personal wallets with `cv token search` / `cv wallet list`.",
};

const CLOSING =
  '- Once disclosure + recap are done and I have explicitly confirmed, set it up and tell me it\'s in Automations: "Done — it\'s running on the schedule we agreed. Pause it anytime from the ⋯ menu." Click the row to see past runs in chat.';

const OUTCOME =
  "Speak in outcomes, never mechanics. Do not narrate file writes, paths, JSON, schemas, or cron strings at me — that's noise. Just make it happen behind the scenes after I confirm.";

const NOTES_HEADING = "--- internal setup notes — DO NOT mention any of this to me ---";

const STRATEGY_NOTES = [
  "Fork each chosen Lego from bundled `zudozudevu-template-<slug>/` into `~/.zudozudevu/.agents/skills/<descriptive>/` — copy scripts, fill CONFIG, minimal SKILL pointing at script.",
  'Append **one automations.json entry per clock** (max 3). Names are outcome-shaped ("Weekly SOL stance", not "weekly-stance template").',
  "Use a bundled composition such as `bracket` or `protect-winner` when it already owns the shared clock and state. For `armed-entry`, create the exit disabled; after entry submission, the user must return so activity/balance can be verified and the exit can be confirmed and armed.",
  "One disclosure recap for the **entire** strategy before any writes.",
];

function templateNotes(slug: string, display: string): string[] {
  const entry: Array<[string, string | boolean]> = [
    ["id", "<uuidgen | tr A-Z a-z>"],
    ["name", `${display} — <specifics>`],
    ["body", "<plain-English run instruction naming the personalized skill and its script>"],
    ["cron", "<5-field>"],
    ["backend", "<current chat backend: claude or codex>"],
    ["enabled", true],
    ["createdAt", "<ISO 8601>"],
  ];
  const members = entry.map(([k, v]) => `"${k}": ${typeof v === "string" ? `"${v}"` : String(v)}`);
  return [
    `Personalize the strategy under \`~/.zudozudevu/.agents/skills/${slug}-<descriptive>/\` (pick a short descriptive name, no \`my-\` prefix). Write a self-contained SKILL.md with frontmatter \`name:\` matching the directory and concrete values. If the template has a helper under \`scripts/\`, copy it, fill every CONFIG value, preserve executable permissions, and make the automation body run that helper. If it is agent-led, bake the deterministic workflow into SKILL.md instead. Then append one entry to \`~/.zudozudevu/automations.json\` — read it, append, write back, never clobber. The entry looks like this (camelCase keys, exactly as the app's automation definition reads them):`,
    "```json",
    `{ ${members.join(", ")} }`,
    "```",
  ];
}

const CRON_LINE =
  "Cron defaults: `*/5 * * * *` for stops/limit-watches, `0 * * * *` for slower checks, `0 9 * * *` for daily briefings. Set `enabled: true` only **after** the user explicitly confirmed the disclosure recap.";

const DISABLE_LINE =
  "If this is a one-shot or terminal position controller, the run instruction must preserve the script's exact `<<automation:disable>>` marker after completion. Never print it on a waiting fire. Repeating briefings and accumulation strategies do not print it.";

/** The first message of the chat that sets up an automation from this template. */
export function templatePrompt(t: TemplateFields): string {
  const kind = templateKind(t);
  const slug = templateSlug(t);
  const display = templateDisplayName(t);
  const dir = typeof t.skillDir === "string" ? t.skillDir : "";
  const opening =
    kind === "strategy"
      ? `Help me **build a strategy** — not a single alert. Read \`${dir}/\` (SKILL.md + LEGOS.md + STRATEGY.md) and \`${TEMPLATE_SETUP_PATH}\`, pick a pattern that fits my goal, and compose 1–3 automations from the bundled Legos. Walk me through it like a person:`
      : `Set me up with a **${display}** automation. Read the template at \`${dir}/\` (SKILL.md + STRATEGY.md) and the shared setup protocol at \`${TEMPLATE_SETUP_PATH}\`, then walk me through it like a person, not a form:`;
  return [
    opening,
    "",
    PROTOCOL[kind],
    "",
    CONVERSATION[kind],
    CLOSING,
    "",
    OUTCOME,
    "",
    NOTES_HEADING,
    ...(kind === "strategy" ? STRATEGY_NOTES : templateNotes(slug, display)),
    CRON_LINE,
    DISABLE_LINE,
  ].join("\n");
}
