// Stored agent sessions turned into chat messages. The records are the agent
// programs' own session-file lines, passed through unchanged by the native
// side; Claude Code and Codex write different shapes.
import { uuid } from "./id";
import type { ChatMessage, FilePart, MessagePart, ToolPart } from "./messages";

/** How the native side introduces the list of files stored with a prompt. */
export const ATTACHMENT_NOTE_MARKER = "[The user attached these files";

const FILE_LINE = /^-\s+(.+)\s+\(([^)]+)\)\s*$/;

/** A stored prompt back into file parts and its text. */
export function splitAttachmentNote(text: string): MessagePart[] {
  const at = text.indexOf(ATTACHMENT_NOTE_MARKER);
  if (at < 0) return [{ type: "text", text }];
  const body = text.slice(0, at).trimEnd();
  const files: FilePart[] = [];
  for (const line of text.slice(at).split("\n")) {
    const m = FILE_LINE.exec(line);
    if (!m) continue;
    const path = m[1];
    const base = path.slice(path.lastIndexOf("/") + 1).replace(/^\d{2}-/, "");
    files.push({ type: "file", name: base, mediaType: m[2], url: "", path });
  }
  const parts: MessagePart[] = [...files];
  if (body !== "") parts.push({ type: "text", text: body });
  return parts.length ? parts : [{ type: "text", text }];
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => !!v && typeof v === "object" && !Array.isArray(v);
const idOf = (v: unknown) => (typeof v === "string" && v !== "" ? v : uuid());
const blank = (s: string) => s.trim() === "";

/** Local command output and the notice that comes with it are not the user's words. */
export function isHiddenClaudeText(text: string): boolean {
  const t = text.trim();
  return /^<(command-|local-)/.test(t) || t.startsWith("Caveat:");
}

/** The text of a tool result's content as a tool row shows it. */
export function toolResultText(content: unknown): string {
  if (content === null || content === undefined) return "";
  if (typeof content === "string") return content;
  if (Array.isArray(content)) {
    return content
      .map((item) => {
        if (typeof item === "string") return item;
        if (isObj(item) && "text" in item) return item.text == null ? "" : String(item.text);
        return JSON.stringify(item);
      })
      .join("\n");
  }
  return JSON.stringify(content, null, 2);
}

export function claudeTranscriptToMessages(records: readonly unknown[]): ChatMessage[] {
  const out: ChatMessage[] = [];
  let current: ChatMessage | null = null;
  const addUser = (id: unknown, text: string) => {
    current = null;
    out.push({ id: idOf(id), role: "user", parts: splitAttachmentNote(text) });
  };
  for (const rec of records) {
    if (!isObj(rec)) continue;
    const content = isObj(rec.message) ? rec.message.content : undefined;
    if (rec.type === "user") {
      if (typeof content === "string") {
        if (blank(content) || isHiddenClaudeText(content)) continue;
        addUser(rec.uuid, content);
      } else if (Array.isArray(content)) {
        for (const b of content) {
          if (!isObj(b) || b.type !== "tool_result") continue;
          const cur = current as ChatMessage | null;
          if (!cur) continue;
          const idx = cur.parts.findIndex((p) => p.type === "tool" && p.toolUseId === b.tool_use_id);
          if (idx < 0) continue;
          const isError = b.is_error === true;
          const tool = cur.parts[idx] as ToolPart;
          cur.parts[idx] = {
            ...tool,
            output: toolResultText(b.content),
            isError,
            state: isError ? "output-error" : "output-available",
          };
        }
        const texts = content
          .filter((b): b is Obj => isObj(b) && b.type === "text")
          .map((b) => (typeof b.text === "string" ? b.text : ""))
          .filter((t) => !isHiddenClaudeText(t));
        if (texts.length) {
          current = null;
          const joined = texts.join("\n");
          if (!blank(joined)) addUser(rec.uuid, joined);
        }
      }
    } else if (rec.type === "assistant" && Array.isArray(content)) {
      let cur = current as ChatMessage | null;
      if (!cur) {
        cur = { id: idOf(rec.uuid), role: "assistant", parts: [] };
        out.push(cur);
        current = cur;
      }
      for (const b of content) {
        if (!isObj(b)) continue;
        if (b.type === "text" && typeof b.text === "string" && b.text !== "") {
          cur.parts.push({ type: "text", text: b.text });
        } else if (b.type === "tool_use") {
          const input = b.input === undefined ? {} : b.input;
          cur.parts.push({
            type: "tool",
            toolUseId: typeof b.id === "string" ? b.id : "",
            name: typeof b.name === "string" ? b.name : "",
            input,
            inputJson: JSON.stringify(input) ?? "",
            state: "input-available",
          });
        } else if (b.type === "thinking" && typeof b.thinking === "string" && b.thinking !== "") {
          cur.parts.push({ type: "thinking", text: b.thinking, done: true });
        }
      }
    }
  }
  return out;
}

const CODEX_HIDDEN_PREFIXES = ["<environment_context>", "# AGENTS.md instructions", "<INSTRUCTIONS>"];

export function codexTranscriptToMessages(records: readonly unknown[]): ChatMessage[] {
  const out: ChatMessage[] = [];
  let current: ChatMessage | null = null;
  for (const rec of records) {
    if (!isObj(rec) || rec.type !== "response_item" || !isObj(rec.payload)) continue;
    const p = rec.payload;
    if (p.type !== "message" || !Array.isArray(p.content)) continue;
    const items = p.content.filter(isObj);
    if (p.role === "user") {
      const text = items
        .filter((i) => i.type === "input_text" || i.type === "text")
        .map((i) => (typeof i.text === "string" ? i.text : ""))
        .filter((t) => {
          const s = t.trim();
          return s !== "" && !CODEX_HIDDEN_PREFIXES.some((x) => s.startsWith(x));
        })
        .join("\n");
      if (blank(text)) continue;
      current = null;
      out.push({ id: idOf(rec.timestamp), role: "user", parts: splitAttachmentNote(text) });
    } else if (p.role === "assistant") {
      if (!current) {
        current = { id: idOf(rec.timestamp), role: "assistant", parts: [] };
        out.push(current);
      }
      for (const i of items) {
        if ((i.type === "output_text" || i.type === "text") && typeof i.text === "string" && i.text !== "") {
          current.parts.push({ type: "text", text: i.text });
        }
      }
    }
  }
  return out;
}

export function transcriptToMessages(backend: string, records: readonly unknown[]): ChatMessage[] {
  return backend === "codex" ? codexTranscriptToMessages(records) : claudeTranscriptToMessages(records);
}
