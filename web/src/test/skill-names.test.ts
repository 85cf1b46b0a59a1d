// Every prompt the page sends on the user's behalf that names a skill must name
// one the application ships: an agent pointed at a missing skill improvises.
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { PROJECT_PROMPT } from "../boot/prompt";
import { SUGGESTIONS, TEMPLATE_SETUP_PATH } from "../chat/suggestions";
import { HELP_PROMPT } from "../nav/prompts";

// A skill is found by its folder and by the name its SKILL.md gives it.
const SKILLS = join(__dirname, "../../../resources/skills");
const SHIPPED = new Set(
  readdirSync(SKILLS).flatMap((dir) => {
    const name = /^name:\s*(\S+)/m.exec(readFileSync(join(SKILLS, dir, "SKILL.md"), "utf8"))?.[1];
    return name ? [dir, name] : [dir];
  }),
);

/** Skill names in a text: "the x-y skill", "the `x-y` skill", and folders under `skills/`. */
export function namedSkills(text: string): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(/`?\b([a-z0-9]+(?:-[a-z0-9]+)+)`? skill\b/g)) out.push(m[1]);
  for (const m of text.matchAll(/skills\/([a-z0-9]+(?:-[a-z0-9]+)+)\//g)) out.push(m[1]);
  return out;
}

describe("skill names in prompts", () => {
  it("finds the name however the prompt quotes it", () => {
    expect(namedSkills("Use the a-b skill. Then the `c-d` skill, see .agents/skills/e-f/X.md and skills.")).toEqual([
      "a-b",
      "c-d",
      "e-f",
    ]);
  });

  it("every prompt and suggestion names only shipped skills", () => {
    const texts = [HELP_PROMPT, PROJECT_PROMPT, TEMPLATE_SETUP_PATH, ...SUGGESTIONS.map((s) => s.prompt)];
    const named = texts.flatMap(namedSkills);
    expect(named.length).toBeGreaterThan(10);
    expect(named.filter((n) => !SHIPPED.has(n))).toEqual([]);
  });
});
