// The lower half of the chat: the queue of messages typed while a turn runs,
// the input with its files, and the send and stop buttons.
import { memo, useCallback, useEffect, useRef, useState } from "react";
import { useLatest } from "../lib/useLatest";
import { ArrowUp, File as FileIcon, Paperclip, Square, X } from "lucide-react";
import { toast } from "sonner";
import { Button, Tip, cx } from "../components/ui";
import { admit, toAttachments, toComposerFile, type ComposerFile } from "./attachments";
import type { ChatOps } from "./runtimes";
import type { QueuedMessage } from "./messages";

export const QueueList = memo(function QueueList({ queue, onRemove }: { queue: readonly QueuedMessage[]; onRemove: (id: string) => void }) {
  if (queue.length === 0) return null;
  return (
    <ul className="mb-2 max-h-44 space-y-1 overflow-y-auto" data-testid="queue">
      {queue.map((q) => (
        <li key={q.id} className="group flex items-start gap-2 rounded-lg border border-line bg-panel/60 px-3 py-1.5 text-sm">
          <span className="line-clamp-3 min-w-0 flex-1 whitespace-pre-wrap break-words text-muted">
            {q.text || (q.attachments?.length ? `📎 ${q.attachments.map((a) => a.name).join(", ")}` : "")}
          </span>
          <button
            type="button"
            aria-label="Remove from queue"
            onClick={() => onRemove(q.id)}
            className="shrink-0 rounded p-0.5 text-muted opacity-0 hover:text-fg focus:opacity-100 group-hover:opacity-100"
          >
            <X className="h-3.5 w-3.5" />
          </button>
        </li>
      ))}
    </ul>
  );
});

// The input grows with its text from 4 to 12 rem: by itself where the engine
// sizes a field to its content, otherwise measured when a line is added or
// removed (not on every key).
const SIZES_ITSELF = typeof CSS !== "undefined" && typeof CSS.supports === "function" && CSS.supports("field-sizing", "content");
function fitHeight(el: HTMLTextAreaElement) {
  if (SIZES_ITSELF) return;
  const lines = el.value.split("\n").length;
  const wraps = el.scrollHeight > el.clientHeight;
  if (el.dataset.lines === String(lines) && !wraps && el.value !== "") return;
  el.dataset.lines = String(lines);
  el.style.height = "auto";
  el.style.height = `${el.scrollHeight}px`;
}

const hasFiles = (dt: DataTransfer | null) => !!dt && Array.from(dt.types).includes("Files");

export const Composer = memo(function Composer({
  streaming,
  ops,
  autoFocus = false,
  initialText = "",
}: {
  streaming: boolean;
  ops: Pick<ChatOps, "send" | "interruptAndSend" | "stop">;
  /** Takes the caret when it appears (a new chat's composer). */
  autoFocus?: boolean;
  /** Text the chat was opened with, for the user to read and send; the caret waits after it. */
  initialText?: string;
}) {
  // The text lives in the box itself: a key costs what it costs a plain
  // <textarea>, and the composer draws again only when the box turns empty or
  // not (the send button shows then).
  const [hasText, setHasText] = useState(initialText.trim() !== "");
  // Asked only on a change: setting the same state again can still draw once.
  const hadText = useRef(initialText.trim() !== "");
  const [files, setFiles] = useState<ComposerFile[]>([]);
  const filesRef = useLatest(files);
  const interrupt = useRef(false);
  const composing = useRef(false);
  const input = useRef<HTMLTextAreaElement>(null);
  const chooser = useRef<HTMLInputElement>(null);

  const addBatch = useCallback((batch: File[]) => {
    const { added, notice } = admit(batch, filesRef.current.length);
    if (notice) toast.error(notice);
    if (added.length === 0) return;
    const next = [...filesRef.current, ...added.map(toComposerFile)];
    filesRef.current = next;
    setFiles(next);
  }, [filesRef]);

  const release = useCallback((ids: ReadonlySet<string>) => {
    const next = filesRef.current.filter((f) => {
      if (!ids.has(f.id)) return true;
      URL.revokeObjectURL(f.url);
      return false;
    });
    filesRef.current = next;
    setFiles(next);
  }, [filesRef]);

  // Closing the view lets go of every preview.
  useEffect(() => () => filesRef.current.forEach((f) => URL.revokeObjectURL(f.url)), [filesRef]);

  // Files dropped anywhere on the page join the composer.
  useEffect(() => {
    const over = (e: DragEvent) => {
      if (!hasFiles(e.dataTransfer)) return;
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
    };
    const drop = (e: DragEvent) => {
      if (!hasFiles(e.dataTransfer)) return;
      e.preventDefault();
      addBatch(Array.from(e.dataTransfer!.files));
    };
    window.addEventListener("dragover", over);
    window.addEventListener("drop", drop);
    return () => {
      window.removeEventListener("dragover", over);
      window.removeEventListener("drop", drop);
    };
  }, [addBatch]);

  // A new chat's composer takes the caret, again once whatever started the chat
  // (a menu, the palette) has let go of the focus it held; the caret goes
  // after any text the chat was opened with.
  useEffect(() => {
    if (!autoFocus) return;
    const focus = () => {
      const el = input.current;
      if (!el) return;
      el.focus();
      el.setSelectionRange(el.value.length, el.value.length);
      fitHeight(el);
    };
    focus();
    const t = setTimeout(focus, 0);
    return () => clearTimeout(t);
  }, [autoFocus]);

  const changed = () => {
    const el = input.current;
    if (!el) return;
    const now = /\S/.test(el.value);
    if (now !== hadText.current) {
      hadText.current = now;
      setHasText(now);
    }
    fitHeight(el);
  };

  const submit = async () => {
    const el = input.current;
    const value = el?.value ?? "";
    if (el) {
      el.value = "";
      changed();
    }
    const taken = filesRef.current;
    if (value.trim() === "" && taken.length === 0) return;
    // The message's files leave the composer at once, before they are read:
    // a second Enter while they are read finds them gone and cannot send them
    // again, nor can a message typed during the reply. Files added meanwhile
    // stay. Their previews are let go once read.
    filesRef.current = [];
    setFiles([]);
    const attachments = await toAttachments(taken);
    taken.forEach((f) => URL.revokeObjectURL(f.url));
    if (value.trim() === "" && attachments.length === 0) return;
    if (interrupt.current) {
      interrupt.current = false;
      ops.interruptAndSend(value, attachments);
    } else ops.send(value, attachments);
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey) {
      if (composing.current || e.nativeEvent.isComposing || e.keyCode === 229) return;
      e.preventDefault();
      if (e.metaKey || e.ctrlKey) interrupt.current = true;
      void submit();
    } else if (e.key === "Backspace" && e.currentTarget.value === "" && filesRef.current.length > 0) {
      e.preventDefault();
      release(new Set([filesRef.current[filesRef.current.length - 1].id]));
    }
  };

  const onPaste = (e: React.ClipboardEvent) => {
    const pasted = Array.from(e.clipboardData.items)
      .filter((i) => i.kind === "file")
      .map((i) => i.getAsFile())
      .filter((f): f is File => !!f);
    if (pasted.length === 0) return;
    e.preventDefault();
    addBatch(pasted);
  };

  const showSend = !streaming || hasText;
  return (
    <form
      data-testid="composer"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
      className="rounded-2xl border border-line bg-panel/70 px-3 pt-2 pb-2 shadow-sm focus-within:border-brand/50"
    >
      {files.length > 0 && (
        <div className="mb-2 flex flex-wrap gap-1.5" data-testid="attachments">
          {files.map((f) => (
            <span key={f.id} className="inline-flex items-center gap-1.5 rounded-lg border border-line bg-bg py-1 pr-1 pl-1.5 text-xs" data-testid="attachment">
              {f.mediaType.startsWith("image/") && f.url ? (
                <img src={f.url} alt="" className="h-8 w-8 rounded object-cover" />
              ) : (
                <FileIcon className="h-4 w-4 text-muted" aria-hidden />
              )}
              <span className="max-w-[140px] truncate">{f.filename || "attachment"}</span>
              <button type="button" aria-label="Remove attachment" onClick={() => release(new Set([f.id]))} className="rounded p-0.5 text-muted hover:text-fg">
                <X className="h-3 w-3" />
              </button>
            </span>
          ))}
        </div>
      )}
      <textarea
        ref={input}
        name="message"
        aria-label="message"
        placeholder="Ask anything…"
        rows={1}
        defaultValue={initialText}
        onChange={changed}
        onKeyDown={onKeyDown}
        onPaste={onPaste}
        onCompositionStart={() => (composing.current = true)}
        onCompositionEnd={() => (composing.current = false)}
        className="zz-no-scrollbar zz-grow block max-h-48 min-h-16 w-full resize-none bg-transparent px-1 text-sm outline-none placeholder:text-muted"
      />
      <div className="flex items-center gap-1">
        <input
          ref={chooser}
          type="file"
          multiple
          hidden
          data-testid="file-chooser"
          onChange={(e) => {
            addBatch(Array.from(e.currentTarget.files ?? []));
            // Reset, so choosing the same file again still counts.
            e.currentTarget.value = "";
          }}
        />
        <Tip label="Attach files" side="top">
          <Button size="icon" aria-label="Attach files" onClick={() => chooser.current?.click()}>
            <Paperclip className="h-4 w-4" />
          </Button>
        </Tip>
        <div className="ml-auto flex items-center gap-1">
          {streaming && (
            <Tip label="Stop" side="top">
              <Button size="icon" variant="outline" aria-label="Stop" onClick={ops.stop}>
                <Square className="h-3 w-3 fill-current" />
              </Button>
            </Tip>
          )}
          {showSend && (
            <Button
              type="submit"
              size="icon"
              variant="primary"
              title={streaming ? "Send now (interrupt)" : "Send"}
              aria-label={streaming ? "Send now (interrupt)" : "Send"}
              onClick={() => {
                if (streaming) interrupt.current = true;
              }}
              className={cx("rounded-full")}
            >
              <ArrowUp className="h-4 w-4" />
            </Button>
          )}
        </div>
      </div>
    </form>
  );
});
