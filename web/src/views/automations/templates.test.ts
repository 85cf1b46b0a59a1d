import { describe, expect, it } from "vitest";
import { CREATE_AUTOMATION_PROMPT, templateDisplayName, templatePrompt } from "./templates";

const DIR = "/home/u/.zudozudevu/.agents/skills";

describe("templateDisplayName", () => {
  it.each([
    [{ name: "zudozudevu-template-buy-the-dip" }, "Buy The Dip"],
    [{ name: "zudozudevu-template-buy-the-dip", label: "zudozudevu-template-buy-the-dip" }, "Buy The Dip"],
    [{ name: "zudozudevu-template-daily-digest", label: "ZudoZudevu-Daily" }, "Daily Digest"],
    [{ name: "zudozudevu-template-daily-digest", label: "  Morning brief " }, "Morning brief"],
    [{ name: "zudozudevu-template-daily-digest", label: "   " }, "Daily Digest"],
    [{ name: "zudozudevu-build" }, "Build"],
    [{ name: "zudozudevu-template--odd--name-" }, "Odd Name"],
    [{ name: "my-thing" }, "My Thing"],
  ])("%j is shown as %j", (t, want) => {
    expect(templateDisplayName(t)).toBe(want);
  });
});

// The texts an agent receives, written out in full: any change to a line, its
// order or its kind's blocks shows up here.
const OBSERVE = `Before writing any files or enabling an automation, read \`.agents/skills/zudozudevu-build/TEMPLATE-SETUP.md\` alongside this template's SKILL.md and follow the **Confirmation protocol** exactly:

1. **Disclosure** — summarize the correct disclosure block (observe-only or trade-executing) in plain language. This template is **observe-only** — it never trades.
2. **Recap** — restate what you understood: what is watched, every threshold, schedule in plain words, notify vs trade, one-shot vs recurring.
3. **Ask** — "Did I get that right? Anything to change?"
4. **Hard stop** — do not write skills, edit automations.json, or enable anything until I reply with an explicit yes.
5. **After yes** — set it up and tell me it's in Automations (how to pause).`;

const TAIL_COMMON = `- Once disclosure + recap are done and I have explicitly confirmed, set it up and tell me it's in Automations: "Done — it's running on the schedule we agreed. Pause it anytime from the ⋯ menu." Click the row to see past runs in chat.

Speak in outcomes, never mechanics. Do not narrate file writes, paths, JSON, schemas, or cron strings at me — that's noise. Just make it happen behind the scenes after I confirm.

--- internal setup notes — DO NOT mention any of this to me ---`;

const CRON_AND_DISABLE = `Cron defaults: \`*/5 * * * *\` for stops/limit-watches, \`0 * * * *\` for slower checks, \`0 9 * * *\` for daily briefings. Set \`enabled: true\` only **after** the user explicitly confirmed the disclosure recap.
If this is a one-shot or terminal position controller, the run instruction must preserve the script's exact \`<<automation:disable>>\` marker after completion. Never print it on a waiting fire. Repeating briefings and accumulation strategies do not print it.`;

const notes = (slug: string, display: string) => `Personalize the strategy under \`~/.zudozudevu/.agents/skills/${slug}-<descriptive>/\` (pick a short descriptive name, no \`my-\` prefix). Write a self-contained SKILL.md with frontmatter \`name:\` matching the directory and concrete values. If the template has a helper under \`scripts/\`, copy it, fill every CONFIG value, preserve executable permissions, and make the automation body run that helper. If it is agent-led, bake the deterministic workflow into SKILL.md instead. Then append one entry to \`~/.zudozudevu/automations.json\` — read it, append, write back, never clobber. The entry looks like this (camelCase keys, exactly as the app's automation definition reads them):
\`\`\`json
{ "id": "<uuidgen | tr A-Z a-z>", "name": "${display} — <specifics>", "body": "<plain-English run instruction naming the personalized skill and its script>", "cron": "<5-field>", "backend": "<current chat backend: claude or codex>", "enabled": true, "createdAt": "<ISO 8601>" }
\`\`\``;

describe("templatePrompt", () => {
  it("watch: observe-only, the wallet questions", () => {
    const dir = `${DIR}/zudozudevu-template-watch-wallet`;
    expect(templatePrompt({ name: "zudozudevu-template-watch-wallet", label: "Watch Wallet", skillDir: dir })).toBe(
      `Set me up with a **Watch Wallet** automation. Read the template at \`${dir}/\` (SKILL.md + STRATEGY.md) and the shared setup protocol at \`.agents/skills/zudozudevu-build/TEMPLATE-SETUP.md\`, then walk me through it like a person, not a form:

${OBSERVE}

- Open with one sentence on what this will watch. Ask one at a time for the wallet (offer my wallets from \`cv wallet list\`, but accept a pasted external address), chain, activity types, USD threshold, and schedule. Explain that the first successful run seeds recent history without alerting.
${TAIL_COMMON}
${notes("watch-wallet", "Watch Wallet")}
${CRON_AND_DISABLE}`,
    );
  });

  it("trading: the trade-executing block", () => {
    const dir = `${DIR}/zudozudevu-template-stop-loss`;
    expect(templatePrompt({ name: "zudozudevu-template-stop-loss", skillDir: dir })).toBe(
      `Set me up with a **Stop Loss** automation. Read the template at \`${dir}/\` (SKILL.md + STRATEGY.md) and the shared setup protocol at \`.agents/skills/zudozudevu-build/TEMPLATE-SETUP.md\`, then walk me through it like a person, not a form:

Before writing any files, enabling an automation, or executing trades, read \`.agents/skills/zudozudevu-build/TEMPLATE-SETUP.md\` and follow the **Confirmation protocol** exactly:

1. **Disclosure** — summarize the **Trade-executing disclosure** in plain language (real DEX swaps from my wallet, my responsibility, not advice, monitor actively).
2. **Recap** — restate triggers, swap direction, amounts, wallet, schedule, one-shot vs recurring.
3. **Ask** — "Did I get that right? Anything to change?"
4. **Hard stop** — do not write files, create the automation, or swap until I reply with an explicit yes.
5. **After yes** — set it up; remind me to pause in Automations anytime.

- Open with one sentence on what this template does. Follow its required-values list and ask only the unanswered questions, one at a time. Before recap, resolve every token/stable and wallet; make the exact trigger, swap direction, amount or full-balance behavior, risk limits, schedule, and terminal/recurring behavior unambiguous.
${TAIL_COMMON}
${notes("stop-loss", "Stop Loss")}
${CRON_AND_DISABLE}`,
    );
  });

  it("strategy: its own opening, block and notes", () => {
    const dir = `${DIR}/zudozudevu-template-strategy-builder`;
    expect(templatePrompt({ name: "zudozudevu-template-strategy-builder", label: "Strategy Builder", skillDir: dir })).toBe(
      `Help me **build a strategy** — not a single alert. Read \`${dir}/\` (SKILL.md + LEGOS.md + STRATEGY.md) and \`.agents/skills/zudozudevu-build/TEMPLATE-SETUP.md\`, pick a pattern that fits my goal, and compose 1–3 automations from the bundled Legos. Walk me through it like a person:

Before writing any files, enabling an automation, or executing a trade, read \`.agents/skills/zudozudevu-build/TEMPLATE-SETUP.md\` and follow the **Confirmation protocol** exactly:

1. **Classify the plan** — if any step can move funds, use the Trade-executing disclosure for the whole plan; otherwise use Observe-only.
2. **Disclosure** — summarize the selected disclosure in plain language.
3. **Recap** — restate every clock and action. For trades include triggers, swap direction, amount or full-balance behavior, wallet, and risk limits.
4. **Ask** — "Did I get that right? Anything to change?"
5. **Hard stop** — do not write skills, edit automations.json, enable anything, or trade until I reply with an explicit yes.
6. **After yes** — set it up and tell me how to pause it in Automations.

- Start with my **goal** (one sentence), then ask one at a time: universe (tokens/wallet), whether it should only watch, propose an action, or trade automatically, the limits for any trade, and how often checks are OK. Map to a pattern in LEGOS.md — say why it fits. Resolve tickers and wallets with \`cv token search\` / \`cv wallet list\`.
${TAIL_COMMON}
Fork each chosen Lego from bundled \`zudozudevu-template-<slug>/\` into \`~/.zudozudevu/.agents/skills/<descriptive>/\` — copy scripts, fill CONFIG, minimal SKILL pointing at script.
Append **one automations.json entry per clock** (max 3). Names are outcome-shaped ("Weekly SOL stance", not "weekly-stance template").
Use a bundled composition such as \`bracket\` or \`protect-winner\` when it already owns the shared clock and state. For \`armed-entry\`, create the exit disabled; after entry submission, the user must return so activity/balance can be verified and the exit can be confirmed and armed.
One disclosure recap for the **entire** strategy before any writes.
${CRON_AND_DISABLE}`,
    );
  });

  it("plain: observe-only, the folder named after the slug", () => {
    const dir = `${DIR}/zudozudevu-template-price-alerts`;
    expect(templatePrompt({ name: "zudozudevu-template-price-alerts", skillDir: dir })).toBe(
      `Set me up with a **Price Alerts** automation. Read the template at \`${dir}/\` (SKILL.md + STRATEGY.md) and the shared setup protocol at \`.agents/skills/zudozudevu-build/TEMPLATE-SETUP.md\`, then walk me through it like a person, not a form:

${OBSERVE}

- Open with one sentence on what this will do, then follow the template's required-values list and ask only unanswered questions, one at a time. Resolve ticker symbols and named personal wallets with \`cv token search\` / \`cv wallet list\`.
${TAIL_COMMON}
${notes("price-alerts", "Price Alerts")}
${CRON_AND_DISABLE}`,
    );
  });

  it.each(["accumulate", "armed-entry", "bracket", "buy-the-dip", "limit-buy", "portfolio", "protect-winner", "take-profit-ladder", "trailing-stop"])(
    "%s is a trading template",
    (slug) => {
      expect(templatePrompt({ name: `zudozudevu-template-${slug}`, skillDir: "/d" })).toContain("**Trade-executing disclosure**");
    },
  );

  it("daily-digest is plain", () => {
    const p = templatePrompt({ name: "zudozudevu-template-daily-digest", skillDir: "/d" });
    expect(p).toContain("**Daily Digest**");
    expect(p).toContain("This template is **observe-only**");
    expect(p).toContain("- Open with one sentence on what this will do,");
  });
});

it("CREATE_AUTOMATION_PROMPT", () => {
  expect(CREATE_AUTOMATION_PROMPT).toBe(
    "Use the zudozudevu-build skill to set up something that runs on a schedule for me. Read `.agents/skills/zudozudevu-build/TEMPLATE-SETUP.md`: deliver the right disclosure (observe-only unless this will trade), recap what you understood in plain language, and wait for my explicit yes before writing anything or turning it on. Ask what I want checked or done and how often — conversationally — then set it up paused until I turn it on. Don't mention files, JSON, or technical setup; speak in outcomes.",
  );
});
