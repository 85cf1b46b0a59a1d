// Every prompt the page sends on the user's behalf that names a skill must name
// one the application ships: an agent pointed at a missing skill improvises.
import { readFileSync, readdirSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import { PROJECT_PROMPT } from "../boot/prompt";
import { SUGGESTIONS, TEMPLATE_SETUP_PATH } from "../chat/suggestions";
import { HELP_PROMPT } from "../nav/prompts";
import { BUILD_ARTIFACT_PROMPT, artifactFeatures } from "../views/artifacts/artifacts";
import { CREATE_AUTOMATION_PROMPT } from "../views/automations/templates";
import { BUILD_SKILL_PROMPT, SKILL_FEATURES } from "../views/skills/features";
import { walletPrompt, type PromptControl } from "../views/wallets/wallets";

// A skill is found by its folder and by the name its SKILL.md gives it.
const SKILLS = join(__dirname, "../../../resources/skills");
const SHIPPED = new Set(
  readdirSync(SKILLS).flatMap((dir) => {
    const name = /^name:\s*(\S+)/m.exec(readFileSync(join(SKILLS, dir, "SKILL.md"), "utf8"))?.[1];
    return name ? [dir, name] : [dir];
  }),
);

/**
 * Skill names in a text: "the x-y skill", "the `x-y` skill", "the x-template-y
 * template", and folders under `skills/`.
 */
export function namedSkills(text: string): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(/`?\b([a-z0-9]+(?:-[a-z0-9]+)+)`? skill\b/g)) out.push(m[1]);
  for (const m of text.matchAll(/`?\b([a-z0-9]+(?:-[a-z0-9]+)*-template-[a-z0-9-]+)`? template\b/g)) out.push(m[1]);
  for (const m of text.matchAll(/skills\/([a-z0-9]+(?:-[a-z0-9]+)+)\//g)) out.push(m[1]);
  return out;
}

const CONTROLS: PromptControl[] = ["Withdraw", "Swap", "Activity", "Backups & security", "Settings", "Help"];

/** Every fixed prompt the page can send, by where it is sent from. */
const PROMPTS: Record<string, readonly string[]> = {
  help: [HELP_PROMPT],
  agents: [PROJECT_PROMPT, TEMPLATE_SETUP_PATH],
  suggestions: SUGGESTIONS.map((s) => s.prompt),
  skills: [BUILD_SKILL_PROMPT, ...SKILL_FEATURES.map((f) => f.prompt)],
  artifacts: [BUILD_ARTIFACT_PROMPT, ...artifactFeatures({}).map((f) => f.prompt)],
  automations: [CREATE_AUTOMATION_PROMPT],
  wallets: CONTROLS.map((c) => walletPrompt(c, "main")),
};

/** The page's own sources, tests left out. */
function sources(dir = join(__dirname, "..")): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = join(dir, e.name);
    if (e.isDirectory()) return sources(p);
    return /\.tsx?$/.test(e.name) && !/\.test\.tsx?$/.test(e.name) ? [p] : [];
  });
}

describe("skill names in prompts", () => {
  it("finds the name however the prompt quotes it", () => {
    expect(
      namedSkills("Use the a-b skill. Then the `c-d` skill, the x-template-y template, see .agents/skills/e-f/X.md and skills."),
    ).toEqual(["a-b", "c-d", "x-template-y", "e-f"]);
  });

  it("every prompt the page sends names only shipped skills", () => {
    const missing: string[] = [];
    for (const [from, texts] of Object.entries(PROMPTS)) {
      const named = texts.flatMap(namedSkills);
      expect(named.length, `${from} names no skill`).toBeGreaterThan(0);
      missing.push(...named.filter((n) => !SHIPPED.has(n)).map((n) => `${from}: ${n}`));
    }
    expect(missing).toEqual([]);
  });

  // A prompt not listed above is still read: every skill name written in the
  // page's sources must be shipped.
  it("no source names a skill that is not shipped", () => {
    const missing = sources().flatMap((f) =>
      namedSkills(readFileSync(f, "utf8"))
        .filter((n) => !SHIPPED.has(n))
        .map((n) => `${relative(join(__dirname, ".."), f)}: ${n}`),
    );
    expect(missing).toEqual([]);
  });
});
