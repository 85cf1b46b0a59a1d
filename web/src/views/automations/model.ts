// What the automations list derives from the records: attention, order, filters,
// ages and short previews of run output.
import type { Automation, SkillRecord } from "../../bridge/records";
import { templateDisplayName } from "./templates";

/** A successful run with output stays marked as new for this long. */
export const ATTENTION_MS = 172_800_000;
export const DETAILS_PREVIEW = 500;
export const RUN_PREVIEW = 160;
export const NO_OUTPUT = "Run failed without additional output.";

export type Tab = "all" | "active" | "paused";

const timeOf = (s: string | null | undefined): number => {
  if (!s) return 0;
  const t = Date.parse(s);
  return Number.isNaN(t) ? 0 : t;
};

export function isRunning(a: Automation, runningId: string | null): boolean {
  return a.id === runningId || a.lastStatus === "running";
}

export function needsAttention(a: Automation, runningId: string | null, now: number): boolean {
  if (isRunning(a, runningId) || a.lastStatus === "error") return true;
  if (!a.lastRun || !(a.lastOutput ?? "").trim() || a.lastStatus !== "success") return false;
  const t = Date.parse(a.lastRun);
  if (Number.isNaN(t)) return false;
  const d = now - t;
  return d >= 0 && d <= ATTENTION_MS;
}

/** Needs attention first, then enabled, then paused; newest run first; then by name. */
export function orderAutomations(list: readonly Automation[], runningId: string | null, now: number): Automation[] {
  const group = (a: Automation) => (needsAttention(a, runningId, now) ? 0 : a.enabled ? 1 : 2);
  return list
    .map((a) => ({ a, g: group(a), t: timeOf(a.lastRun) }))
    .sort((x, y) => x.g - y.g || y.t - x.t || x.a.name.localeCompare(y.a.name))
    .map((x) => x.a);
}

export function filterAutomations(list: readonly Automation[], tab: Tab, search: string): Automation[] {
  const q = search.trim().toLowerCase();
  return list.filter(
    (a) =>
      (tab === "all" || (tab === "active") === a.enabled) && (q === "" || a.name.toLowerCase().includes(q)),
  );
}

/** Trims, turns every run of white space into one blank and cuts to `limit` characters plus "…". */
export function collapseCut(text: string, limit: number): string {
  const flat = text.trim().replace(/\s+/g, " ");
  const chars = Array.from(flat);
  return chars.length > limit ? chars.slice(0, limit).join("") + "…" : flat;
}

/** "just now", "5m ago", "3h ago", "2d ago"; empty for a time that cannot be read. */
export function ageText(at: string | number, now: number): string {
  const t = typeof at === "number" ? at : Date.parse(at);
  if (Number.isNaN(t)) return "";
  const d = now - t;
  if (d < 60_000) return "just now";
  if (d < 3_600_000) return `${Math.round(d / 60_000)}m ago`;
  if (d < 86_400_000) return `${Math.round(d / 3_600_000)}h ago`;
  return `${Math.round(d / 86_400_000)}d ago`;
}

/** The output a details panel shows without a run history, or null for none. */
export function lastOutputText(a: Automation): string | null {
  const out = (a.lastOutput ?? "").trim();
  if (out) return out;
  return a.lastStatus === "error" ? NO_OUTPUT : null;
}

/** The preview of one recorded run's output, or null when there is nothing to say. */
export function runOutputText(output: string | null | undefined, status: string): string | null {
  const out = (output ?? "").trim();
  if (out) return collapseCut(out, RUN_PREVIEW);
  return status === "error" ? NO_OUTPUT : null;
}

/** Templates are the skills whose source is "template": the strategy builder first, then by name. */
export function templatesOf(skills: readonly SkillRecord[]): SkillRecord[] {
  return skills
    .filter((s) => s.source === "template")
    .map((s) => ({ s, strategy: s.name.includes("strategy-builder") ? 0 : 1, name: templateDisplayName(s) }))
    .sort((x, y) => x.strategy - y.strategy || x.name.localeCompare(y.name))
    .map((x) => x.s);
}

/** One line about a template: its summary, else the first sentence of its description. */
export function templateSummary(t: SkillRecord): string | null {
  const summary = (typeof t.summary === "string" ? t.summary : "").trim();
  if (summary) return summary;
  const desc = (t.description ?? "").trim();
  if (!desc) return null;
  const end = /[.!?]\s/.exec(desc);
  if (end) return desc.slice(0, end.index + 1);
  const chars = Array.from(desc);
  return chars.length > 120 ? chars.slice(0, 117).join("") + "…" : desc;
}
