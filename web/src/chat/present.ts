// How chat records are put into words for the message view: tool titles and
// labels, code fences, previews of user messages, and the rail's geometry.
import type { RetryNotice } from "../bridge/events";
import type { ChatMessage, MessagePart, ToolPart } from "./messages";

export type ToolIcon = "terminal" | "document" | "pen" | "magnifier" | "link" | "globe" | "checklist" | "sparkles" | "wrench";

const LABELS: Record<string, [string, ToolIcon]> = {
  Bash: ["Ran command", "terminal"],
  shell: ["Ran command", "terminal"],
  Read: ["Read file", "document"],
  Edit: ["Edited file", "pen"],
  Write: ["Edited file", "pen"],
  MultiEdit: ["Edited file", "pen"],
  Glob: ["Searched files", "magnifier"],
  Grep: ["Searched files", "magnifier"],
  WebFetch: ["Fetched URL", "link"],
  WebSearch: ["Searched web", "globe"],
  TodoWrite: ["Updated todos", "checklist"],
  Skill: ["Loaded skill", "sparkles"],
};

export function toolLabel(name: string): { label: string; icon: ToolIcon } {
  const hit = Object.hasOwn(LABELS, name) ? LABELS[name] : undefined;
  return hit ? { label: hit[0], icon: hit[1] } : { label: `Ran ${name}`, icon: "wrench" };
}

const field = (input: unknown, key: string): unknown =>
  input && typeof input === "object" && !Array.isArray(input) ? (input as Record<string, unknown>)[key] : undefined;

const nonEmpty = (v: unknown): v is string => typeof v === "string" && v !== "";

export function toolTitle(name: string, input: unknown): string {
  const description = field(input, "description");
  if (nonEmpty(description)) return description;
  const path = field(input, "file_path");
  if (nonEmpty(path)) {
    const verb = name === "Read" ? "Read" : name === "Edit" || name === "Write" || name === "MultiEdit" ? "Edited" : name;
    return `${verb} ${path.slice(path.lastIndexOf("/") + 1)}`;
  }
  return toolLabel(name).label;
}

export const isShellTool = (p: ToolPart) => (p.name === "Bash" || p.name === "shell") && typeof field(p.input, "command") === "string";
export const toolRunning = (p: ToolPart) => p.state === "input-streaming" || p.state === "input-available";
export const toolFilePath = (p: ToolPart) => {
  const v = field(p.input, "file_path");
  return typeof v === "string" ? v : null;
};
/** The input is worth showing as JSON: not null, and holding more than the file path. */
export const showsInput = (p: ToolPart) =>
  p.input !== null && p.input !== undefined && (typeof p.input !== "object" || Object.keys(p.input as object).some((k) => k !== "file_path"));

/** A value as markdown for a fenced code block: JSON re-indented, other text plain. */
export function codeBlockOf(value: unknown): string {
  let lang = "";
  let text: string;
  if (typeof value === "string") {
    text = value;
    const t = value.trim();
    if (t.startsWith("{") || t.startsWith("[")) {
      try {
        text = JSON.stringify(JSON.parse(t), null, 2);
        lang = "json";
      } catch {
        /* not JSON: shown as it is */
      }
    }
  } else {
    text = JSON.stringify(value, null, 2) ?? String(value);
    lang = "json";
  }
  // One backtick longer than any run inside, so the text never closes the fence.
  const longest = Math.max(0, ...Array.from(text.matchAll(/`+/g), (m) => m[0].length));
  const fence = "`".repeat(Math.max(3, longest + 1));
  return `${fence}${lang}\n${text}\n${fence}`;
}

/** A tool's output as the shell block shows it. */
export const shellOutput = (v: unknown) => (typeof v === "string" ? v : v == null ? "" : JSON.stringify(v, null, 2));

export type PartItem = { kind: "part"; part: MessagePart; index: number } | { kind: "tools"; parts: ToolPart[]; index: number };

/** Runs of consecutive tool parts become one item; every other part is an item of its own. */
export function groupParts(parts: readonly MessagePart[]): PartItem[] {
  const out: PartItem[] = [];
  parts.forEach((part, index) => {
    const prev = out[out.length - 1];
    if (part.type === "tool") {
      if (prev?.kind === "tools") prev.parts.push(part);
      else out.push({ kind: "tools", parts: [part], index });
    } else out.push({ kind: "part", part, index });
  });
  return out;
}

export function thoughtLabel(ms: number | null): string {
  if (ms === null) return "Thought for a few seconds";
  const n = Math.max(1, Math.ceil(ms / 1000));
  return n === 1 ? "Thought for 1 second" : `Thought for ${n} seconds`;
}

export function userMessagePreview(m: Pick<ChatMessage, "parts">): string {
  const text = m.parts.find((p) => p.type === "text" && p.text.trim() !== "");
  if (text && text.type === "text") return text.text.trim();
  const tool = m.parts.find((p) => p.type === "tool");
  if (tool && tool.type === "tool") return `⚙ ${tool.name}`;
  const file = m.parts.find((p) => p.type === "file");
  if (file && file.type === "file") return `📎 ${file.name}`;
  return "…";
}

export function railSizes(count: number): { row: number; gap: number; bar: number } {
  if (count > 40) return { row: 5, gap: 2, bar: 2 };
  if (count > 20) return { row: 7, gap: 3, bar: 3 };
  return { row: 9, gap: 5, bar: 3 };
}

export const railBarWidth = (index: number, hovered: number | null) =>
  hovered === null ? 10 : Math.max(10, 26 - 6 * Math.abs(index - hovered));

/** Why the agent retries, in words: from the service's status, else the program's word for it. */
export function retryReason(r: Pick<RetryNotice, "error_status" | "error">): string {
  const status = typeof r.error_status === "number" ? r.error_status : null;
  const word = typeof r.error === "string" ? r.error : "";
  if (status === 401 || word === "authentication_failed") return "the sign-in was refused";
  if (status === 529 || word === "overloaded") return "the service is overloaded";
  if (status === 429 || word.startsWith("rate_limit")) return "too many requests for now";
  if (status === null) return "the service could not be reached";
  if (status >= 500) return `the service had an error (${status})`;
  return word && word !== "unknown" ? `${word.replace(/_/g, " ")} (${status})` : `the service answered ${status}`;
}

/** The running turn's quiet status while its agent retries: "Retrying (attempt 2 of 10): the service is overloaded". */
export function retryText(r: RetryNotice): string {
  const n = Number.isFinite(r.attempt) ? r.attempt : 0;
  const of = Number.isFinite(r.max_retries) && r.max_retries > 0 ? ` of ${r.max_retries}` : "";
  return `Retrying (attempt ${n}${of}): ${retryReason(r)}`;
}
