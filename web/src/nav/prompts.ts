import type { SkillRecord } from "../bridge/records";

export const HELP_PROMPT =
  "Use the zudozudevu-orient skill to give me a guided tour of ZudoZudevu — what I can do here, how signing into my Claude or ChatGPT account works, and one good first thing to try. Keep it friendly and concrete.";

function dropPrefix(s: string, prefix: string): string {
  return s.startsWith(prefix) ? s.slice(prefix.length) : s;
}

/** The first message of a chat started from a skill's "try it". */
export function trySkillMessage(skill: Pick<SkillRecord, "name" | "description" | "source">): string {
  if (skill.source === "template") {
    const short = dropPrefix(dropPrefix(skill.name, "zudozudevu-template-"), "corvane-");
    return (
      "I want to use the " +
      "`" + skill.name + "`" +
      " template. Read its SKILL.md — specifically the " +
      '"How to use this template (the LLM\'s job)"' +
      " section — then walk me through customizing it. When we're done, write the personalized skill to " +
      "`~/.zudozudevu/.agents/skills/" + short + "-<name>/SKILL.md`" +
      " — pick a short descriptive name (e.g. the token or wallet it tracks)."
    );
  }
  const description = (skill.description ?? "").replace(/\.$/, "");
  return (
    "Use the " + skill.name + " skill. " + description +
    " — show me what it can do with my actual data. Keep the output tight per the OUTPUT RULES."
  );
}
