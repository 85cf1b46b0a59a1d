import { rowOf, rowKind } from "../views/registry";
import type { ViewKind } from "./viewKind";

/** Identity of a view for error recovery: a failure clears when it changes. */
export function viewKey(v: ViewKind): string {
  if (v.kind === "skill-detail") return `skill:${v.name}`;
  if (v.kind === "artifact-detail") return `artifact:${v.slug}`;
  return v.kind;
}

export function viewLabel(v: ViewKind): string {
  if (v.kind === "skill-detail") return "Skill detail";
  if (v.kind === "artifact-detail") return v.title;
  return rowOf(rowKind(v)).label;
}

function dropPrefix(s: string, prefix: string): string {
  return s.startsWith(prefix) ? s.slice(prefix.length) : s;
}

/** A skill's name as the header shows it, without our own naming prefixes. */
export function skillDisplayName(name: string): string {
  return dropPrefix(dropPrefix(dropPrefix(name, "zudozudevu-template-"), "zudozudevu-"), "corvane-");
}

interface TitledMessage {
  role: string;
  parts: ReadonlyArray<{ type: string; text?: string }>;
}

/** The first text of the first user message, on one line and at most 60 characters. */
export function chatTitle(messages: readonly TitledMessage[]): string {
  const first = messages.find((m) => m.role === "user");
  const text = first?.parts.find((p) => p.type === "text")?.text;
  const line = (text ?? "").trim().replace(/\s+/g, " ");
  if (!line) return "New chat";
  const chars = Array.from(line);
  return chars.length > 60 ? chars.slice(0, 60).join("") + "…" : line;
}
