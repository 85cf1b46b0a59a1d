// Folding one streamed agent event into a chat. Records are replaced, never
// changed: the runtime, its message list, the last message and the parts that
// change are new objects; everything else keeps its identity, so only the
// streaming message is drawn again.
import type { AgentEvent } from "../bridge/events";
import { isAuthFailure } from "./patterns";
import type { ChatMessage, ChatRuntime, MessagePart, TextPart, ToolPart } from "./messages";

export interface FoldResult {
  runtime: ChatRuntime;
  /** A session id the runtime adopted with this event. */
  sessionInit?: string;
  /** The event reported a lost sign-in. */
  authExpired?: boolean;
}

function tryParse(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

/** The parts of the last message after `fn`, or null when there is no assistant message to change. */
function withLastParts(rt: ChatRuntime, fn: (parts: MessagePart[]) => MessagePart[] | null): ChatRuntime {
  const last = rt.messages[rt.messages.length - 1];
  if (!last || last.role !== "assistant") return rt;
  const parts = fn(last.parts);
  if (!parts || parts === last.parts) return rt;
  const msg: ChatMessage = { ...last, parts };
  return { ...rt, messages: [...rt.messages.slice(0, -1), msg] };
}

function appendToLast<T extends MessagePart>(type: T["type"], fn: (p: T) => T) {
  return (parts: MessagePart[]) => {
    const p = parts[parts.length - 1];
    if (!p || p.type !== type) return null;
    return [...parts.slice(0, -1), fn(p as T)];
  };
}

function mapTools(id: string, fn: (p: ToolPart) => ToolPart) {
  return (parts: MessagePart[]) => {
    let changed = false;
    const next = parts.map((p) => {
      if (p.type !== "tool" || p.toolUseId !== id) return p;
      const q = fn(p);
      if (q !== p) changed = true;
      return q;
    });
    return changed ? next : null;
  };
}

/** `p` with `more` appended, keeping the pieces the text arrived in. */
export function grownText(p: TextPart, more: string): TextPart {
  const part: TextPart = { type: "text", text: p.text + more };
  const before = p.pieces ?? (p.text === "" ? [] : [p.text]);
  Object.defineProperty(part, "pieces", { value: [...before, more], enumerable: false });
  return part;
}

export function applyAgentEvent(rt: ChatRuntime, e: AgentEvent): FoldResult {
  // A newer native side may send what this page does not know yet.
  switch (e?.type) {
    case "session_init": {
      const id = e.session_id;
      if (!id || rt.sessionId) return { runtime: rt };
      return { runtime: { ...rt, sessionId: id }, sessionInit: id };
    }
    case "text_start":
      return { runtime: withLastParts(rt, (ps) => [...ps, { type: "text", text: "" }]) };
    case "text_delta":
      return { runtime: withLastParts(rt, appendToLast<TextPart>("text", (p) => grownText(p, e.text))) };
    case "thinking_start":
      return { runtime: withLastParts(rt, (ps) => [...ps, { type: "thinking", text: "", done: false }]) };
    case "thinking_delta":
      return {
        runtime: withLastParts(rt, appendToLast<Extract<MessagePart, { type: "thinking" }>>("thinking", (p) => ({ ...p, text: p.text + e.text }))),
      };
    case "thinking_stop":
      return { runtime: withLastParts(rt, appendToLast<Extract<MessagePart, { type: "thinking" }>>("thinking", (p) => (p.done ? p : { ...p, done: true }))) };
    case "tool_start": {
      const part: ToolPart = {
        type: "tool",
        toolUseId: e.id,
        name: e.name,
        input: e.input ?? {},
        inputJson: "",
        state: "input-streaming",
      };
      return { runtime: withLastParts(rt, (ps) => [...ps, part]) };
    }
    case "tool_input_delta": {
      const frag = e.partial_json;
      return {
        runtime: withLastParts(
          rt,
          mapTools(e.id, (p) => {
            const inputJson = p.inputJson + frag;
            const parsed = tryParse(inputJson);
            return { ...p, inputJson, input: parsed.ok ? parsed.value : p.input };
          }),
        ),
      };
    }
    case "tool_input_stop":
      return {
        runtime: withLastParts(
          rt,
          mapTools(e.id, (p) => (p.state === "input-streaming" ? { ...p, state: "input-available" } : p)),
        ),
      };
    case "tool_result": {
      const isError = e.is_error;
      return {
        runtime: withLastParts(
          rt,
          mapTools(e.id, (p) => ({
            ...p,
            output: e.output,
            isError,
            state: isError ? "output-error" : "output-available",
          })),
        ),
      };
    }
    case "error": {
      const message = e.message;
      if (isAuthFailure(message)) return { runtime: rt, authExpired: true };
      return { runtime: rt.error === message ? rt : { ...rt, error: message } };
    }
    case "turn_complete":
    default:
      return { runtime: rt };
  }
}
