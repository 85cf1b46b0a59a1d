// How each part of a message is drawn: text through the markdown renderer,
// thinking as a one-line header, tool calls as collapsible rows, files as
// images or chips.
import { memo, useEffect, useLayoutEffect, useReducer, useState, type ReactNode } from "react";
import {
  Brain,
  ChevronRight,
  File as FileIcon,
  FileText,
  Globe,
  Link as LinkIcon,
  ListChecks,
  PenLine,
  Search,
  Sparkles,
  Terminal,
  Wrench,
} from "lucide-react";
import { invoke } from "../bridge";
import { Spinner, cx } from "../components/ui";
import { MarkdownText } from "./MarkdownText";
import {
  codeBlockOf,
  groupParts,
  isShellTool,
  shellOutput,
  showsInput,
  thoughtLabel,
  toolFilePath,
  toolLabel,
  toolRunning,
  toolTitle,
  type ToolIcon,
} from "./present";
import type { ChatMessage, FilePart, MessagePart, TextPart, ThinkingPart, ToolPart } from "./messages";

const ICONS: Record<ToolIcon, typeof Terminal> = {
  terminal: Terminal,
  document: FileText,
  pen: PenLine,
  magnifier: Search,
  link: LinkIcon,
  globe: Globe,
  checklist: ListChecks,
  sparkles: Sparkles,
  wrench: Wrench,
};

export function Shimmer({ children }: { children: ReactNode }) {
  return <span className="zz-shimmer">{children}</span>;
}

// ---- thinking -----------------------------------------------------------------

// When each thinking block was first seen streaming and when it stopped, by
// message and part, so a chat shown again keeps its durations.
const thinkingTimes = new Map<string, { start: number; end?: number }>();

/** The block's recorded times; the start and end are taken when the screen first shows each. */
function useThinkingTime(id: string, live: boolean) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useLayoutEffect(() => {
    const t = thinkingTimes.get(id);
    if (live && !t) thinkingTimes.set(id, { start: performance.now() });
    else if (!live && t && t.end === undefined) {
      t.end = performance.now();
      redraw();
    }
  }, [id, live]);
  return thinkingTimes.get(id);
}

export function ThinkingHeader({ id, part, streaming }: { id: string; part: ThinkingPart; streaming: boolean }) {
  const live = streaming && !part.done;
  const t = useThinkingTime(id, live);
  return (
    <div className="flex items-center gap-2 text-sm text-muted" data-testid="thinking">
      <Brain className="h-4 w-4 shrink-0" aria-hidden />
      {live ? <Shimmer>Thinking…</Shimmer> : <span>{thoughtLabel(t && t.end !== undefined ? t.end - t.start : null)}</span>}
    </div>
  );
}

// ---- tools --------------------------------------------------------------------

function CodeBox({ value }: { value: unknown }) {
  return (
    <div className="max-h-72 overflow-auto rounded-md">
      <MarkdownText text={codeBlockOf(value)} />
    </div>
  );
}

function ShellBlock({ part }: { part: ToolPart }) {
  const command = (part.input as { command: string }).command;
  return (
    <div className="max-h-72 overflow-auto rounded-md border border-line bg-panel p-2 font-mono text-xs" data-testid="shell-block">
      <div className="mb-1 font-sans text-[11px] uppercase tracking-wide text-muted">Shell</div>
      <div className="whitespace-pre-wrap break-all">
        <span className="select-none text-muted">$ </span>
        {command}
      </div>
      {part.isError ? (
        <div className="mt-1 whitespace-pre-wrap break-all text-danger">{part.output}</div>
      ) : part.output != null ? (
        <div className="mt-1 whitespace-pre-wrap break-all text-muted">{shellOutput(part.output)}</div>
      ) : null}
    </div>
  );
}

function ToolBody({ part }: { part: ToolPart }) {
  if (isShellTool(part)) return <ShellBlock part={part} />;
  const path = toolFilePath(part);
  return (
    <div className="space-y-2">
      {path !== null && <div className="break-all font-mono text-xs text-muted">{path}</div>}
      {showsInput(part) && <CodeBox value={part.input} />}
      {part.isError ? (
        <div className="whitespace-pre-wrap break-all rounded-md border border-danger/40 bg-danger/10 p-2 font-mono text-xs text-danger">
          {part.output}
        </div>
      ) : part.output != null ? (
        <CodeBox value={part.output} />
      ) : null}
    </div>
  );
}

function Disclosure({
  header,
  children,
  testId,
  state,
}: {
  header: ReactNode;
  children: ReactNode;
  testId: string;
  state?: string;
}) {
  const [open, setOpen] = useState(false);
  return (
    <div data-testid={testId} data-state={state}>
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex max-w-full items-center gap-2 rounded-md py-1 text-left text-sm text-muted hover:text-fg"
      >
        {header}
        <ChevronRight className={cx("h-3.5 w-3.5 shrink-0 transition-transform", open && "rotate-90")} aria-hidden />
      </button>
      {open && <div className="mt-1 mb-2">{children}</div>}
    </div>
  );
}

export function ToolCallRow({ part }: { part: ToolPart }) {
  const Icon = ICONS[toolLabel(part.name).icon];
  return (
    <Disclosure
      testId="tool-row"
      state={part.state}
      header={
        <>
          {toolRunning(part) ? <Spinner label="Running" /> : <Icon className="h-3.5 w-3.5 shrink-0" data-testid="tool-icon" aria-hidden />}
          <span className="truncate">{toolTitle(part.name, part.input)}</span>
          {part.state === "stopped" && <span className="shrink-0 text-xs">· Stopped</span>}
        </>
      }
    >
      <ToolBody part={part} />
    </Disclosure>
  );
}

export function ToolCallGroup({ parts }: { parts: ToolPart[] }) {
  const running = parts.some(toolRunning);
  return (
    <Disclosure
      testId="tool-group"
      header={
        <>
          {running ? <Spinner label="Running" /> : <Wrench className="h-3.5 w-3.5 shrink-0" aria-hidden />}
          <span>{running ? `Running ${parts.length} commands` : `Ran ${parts.length} commands`}</span>
        </>
      }
    >
      <div className="ml-1.5 border-l border-line pl-3">
        {parts.map((p, i) => (
          <ToolCallRow key={`${p.toolUseId}:${i}`} part={p} />
        ))}
      </div>
    </Disclosure>
  );
}

// ---- files --------------------------------------------------------------------

// Stored images already read, by path: a chat shown again does not ask twice.
const storedImages = new Map<string, string>();

function FileChip({ name }: { name: string }) {
  return (
    <span className="inline-flex max-w-full items-center gap-1.5 rounded-md border border-line bg-panel px-2 py-1 text-xs" data-testid="file-chip">
      <FileIcon className="h-3.5 w-3.5 shrink-0 text-muted" aria-hidden />
      <span className="truncate">{name}</span>
    </span>
  );
}

export function FileView({ part }: { part: FilePart }) {
  const image = part.mediaType.startsWith("image/");
  const path = image && !part.url && part.path ? part.path : null;
  const [fetched, setFetched] = useState<string | null>(() => (path ? (storedImages.get(path) ?? null) : null));
  useEffect(() => {
    if (!path || storedImages.has(path)) return;
    let alive = true;
    invoke("read_chat_attachment", { path, mediaType: part.mediaType }).then(
      (url) => {
        if (typeof url !== "string" || url === "") return;
        storedImages.set(path, url);
        // Data URLs are large: keep only the most recent few.
        if (storedImages.size > 40) storedImages.delete(storedImages.keys().next().value!);
        if (alive) setFetched(url);
      },
      () => {
        /* the file is gone or unreadable: the chip stays */
      },
    );
    return () => {
      alive = false;
    };
  }, [path, part.mediaType]);
  const src = image ? part.url || fetched : null;
  if (src) {
    return <img src={src} alt={part.name} className="max-h-64 w-auto max-w-full rounded-lg border border-line object-contain" />;
  }
  return <FileChip name={part.name} />;
}

// ---- one message --------------------------------------------------------------

/** What a running turn shows while nothing else on screen says it is at work (and what it waits on). */
function Working({ status }: { status?: string }) {
  return (
    <div className="text-sm text-muted" data-testid="working">
      <Shimmer>Thinking</Shimmer>
      {status && <TurnStatus text={status} />}
    </div>
  );
}

/** What the running turn waits on (a retried request), quietly. */
function TurnStatus({ text }: { text: string }) {
  return (
    <div className="mt-1 text-xs text-muted" role="status" data-testid="turn-status">
      {text}
    </div>
  );
}

/**
 * Whether a part of a running reply already shows it at work or has spoken:
 * text the user can read, a thinking block still open, a tool still running.
 */
const showsProgress = (p: MessagePart) =>
  (p.type === "text" && hasVisibleText(p)) || (p.type === "thinking" && !p.done) || (p.type === "tool" && toolRunning(p));

/** Whether a text shows anything; a streamed one by its pieces, of which the first few decide (not all of a long text, at every draw). */
const hasVisibleText = (p: TextPart) => (p.pieces ? p.pieces.some((s) => /\S/.test(s)) : /\S/.test(p.text));

function AssistantParts({ message, streaming, status }: { message: ChatMessage; streaming: boolean; status?: string }) {
  // Until its first visible text, a running turn says it is working (a block
  // still thinking or a tool still running says so itself).
  const working = streaming && !message.parts.some(showsProgress);
  const note = streaming ? status : undefined;
  if (message.parts.length === 0) return working ? <Working status={note} /> : null;
  return (
    <Parts message={message} streaming={streaming}>
      {working ? <Working status={note} /> : note && <TurnStatus text={note} />}
    </Parts>
  );
}

function Parts({ message, streaming, children }: { message: ChatMessage; streaming: boolean; children?: ReactNode }) {
  return (
    <div className="space-y-2">
      {groupParts(message.parts).map((item) => {
        const key = `${item.kind}:${item.index}`;
        if (item.kind === "tools") {
          return item.parts.length === 1 ? <ToolCallRow key={key} part={item.parts[0]} /> : <ToolCallGroup key={key} parts={item.parts} />;
        }
        const p = item.part;
        switch (p.type) {
          case "text":
            return <MarkdownText key={key} text={p.text} pieces={p.pieces} />;
          case "thinking":
            return <ThinkingHeader key={key} id={`${message.id}:${item.index}`} part={p} streaming={streaming} />;
          case "file":
            return <FileView key={key} part={p} />;
          default:
            return null;
        }
      })}
      {children}
    </div>
  );
}

/** One message block; drawn again only when its record or its streaming state changes. */
export const MessageBlock = memo(function MessageBlock({
  message,
  streaming,
  status,
}: {
  message: ChatMessage;
  streaming: boolean;
  /** The running turn's status line, if it has one. */
  status?: string;
}) {
  const user = message.role === "user";
  return (
    <div
      data-message-id={message.id}
      data-role={message.role}
      data-streaming={streaming || undefined}
      className={cx("zz-message flex w-full items-start", user ? "justify-end" : "justify-start")}
    >
      {user ? (
        <div className="max-w-[80%] rounded-2xl bg-accent px-4 py-2.5 text-fg">
          <Parts message={message} streaming={false} />
        </div>
      ) : (
        <div className="w-full min-w-0">
          <AssistantParts message={message} streaming={streaming} status={status} />
        </div>
      )}
    </div>
  );
});
