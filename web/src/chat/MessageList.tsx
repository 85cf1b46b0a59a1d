// The scrolling message area: it keeps to the bottom while content grows, draws
// one block per loaded message (blocks out of view cost little: their content
// visibility is "auto") and offers the stored session's earlier pages.
//
// A reply streaming at the bottom keeps blank space reserved below its text,
// taken up as the text grows: the view scrolls once per step instead of once
// per line. Each scroll moves, and so repaints, everything on screen, while a
// line written into reserved space repaints only itself.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { ArrowDown } from "lucide-react";
import { useStickToBottom } from "use-stick-to-bottom";
import { Button } from "../components/ui";
import { MessageBlock } from "./MessageParts";
import { MessageRail } from "./MessageRail";
import type { ChatMessage } from "./messages";

export interface MessageListProps {
  messages: readonly ChatMessage[];
  streaming: boolean;
  currentTurnId: string | null;
  /** The running turn's status line (a retried request), shown under its message. */
  turnStatus?: string;
  hasMoreHistory: boolean;
  loadingHistory: boolean;
  onLoadEarlier: () => void;
  empty: React.ReactNode;
}

const messageElement = (box: HTMLElement, id: string) => box.querySelector<HTMLElement>(`[data-message-id="${CSS.escape(id)}"]`);
const offsetIn = (box: HTMLElement, el: HTMLElement) => el.getBoundingClientRect().top - box.getBoundingClientRect().top;

const HOLD_MS = 2000;
const USER_SCROLL = ["wheel", "touchstart", "keydown", "pointerdown"] as const;

/**
 * Puts `el` at `offset` below the top of `box` and keeps it there while the
 * blocks around it settle: they are drawn only near the screen, and each one
 * drawn replaces an estimated height with its real one. The user scrolling
 * ends the hold at once.
 */
let releaseHold: (() => void) | null = null;

function holdAt(box: HTMLElement, el: HTMLElement, offset: number) {
  releaseHold?.();
  const fix = () => {
    const d = offsetIn(box, el) - offset;
    if (Math.abs(d) >= 1) box.scrollTop += d;
  };
  fix();
  const until = performance.now() + HOLD_MS;
  let frame = 0;
  const step = () => {
    fix();
    if (performance.now() < until) frame = requestAnimationFrame(step);
    else end();
  };
  const end = () => {
    cancelAnimationFrame(frame);
    for (const t of USER_SCROLL) box.removeEventListener(t, end);
    if (releaseHold === end) releaseHold = null;
  };
  releaseHold = end;
  frame = requestAnimationFrame(step);
  for (const t of USER_SCROLL) box.addEventListener(t, end, { passive: true });
}

/** The space reserved below a streaming reply: a third of the view, at least a few lines. */
const reserveStep = (box: HTMLElement) => Math.max(80, Math.round(box.clientHeight / 3));

/** Gives back the space reserved below `el`: gliding, where motion is welcome, so the text does not jump down. */
function release(el: HTMLElement) {
  const text = el.firstElementChild;
  const done = () => {
    el.classList.remove("zz-reserve-release");
    el.style.minHeight = "";
  };
  el.classList.add("zz-reserve-release");
  if (!(text instanceof HTMLElement) || getComputedStyle(el).transitionDuration.split(",").every((d) => parseFloat(d) === 0)) return done();
  el.style.minHeight = `${text.offsetHeight}px`;
  // Its end, or a little after (no glide when there was nothing left to give back).
  setTimeout(done, 400);
}

/**
 * Keeps space reserved below `live` (the streaming message) while the view
 * follows the bottom, or takes it back from `held` once `live` is another
 * message or none (the turn ended). Runs after each draw of the list, before
 * the browser paints it.
 */
function reserveBelow(box: HTMLElement, live: HTMLElement | null, held: HTMLElement | null, follow: boolean): HTMLElement | null {
  if (held && held !== live) {
    release(held);
    held = null;
  }
  // The text's own height: the message's one child, not stretched to the message's.
  const text = live?.firstElementChild;
  if (!live || !follow || !(text instanceof HTMLElement)) return held;
  const reserved = parseFloat(live.style.minHeight) || 0;
  const step = reserveStep(box);
  // Past its end, or far more than a step beyond it (the text was measured
  // while a part of it stood in at an estimated height): a step from its end.
  if (text.offsetHeight >= reserved || reserved > text.offsetHeight + 2 * step) live.style.minHeight = `${text.offsetHeight + step}px`;
  return live;
}

export function MessageList(p: MessageListProps) {
  const { scrollRef, contentRef, isAtBottom, scrollToBottom, stopScroll } = useStickToBottom({ initial: "instant", resize: "instant" });
  const scroller = useRef<HTMLDivElement | null>(null);
  const setScroller = useCallback(
    (el: HTMLDivElement | null) => {
      scroller.current = el;
      scrollRef(el);
    },
    [scrollRef],
  );

  // A chat opens at its end.
  const opened = useRef(false);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (opened.current || !el || p.messages.length === 0) return;
    opened.current = true;
    el.scrollTop = el.scrollHeight;
  }, [p.messages.length]);

  // Earlier history arriving above must not move what the user is reading:
  // the message that was first stays where it was on the screen.
  const anchor = useRef<{ id: string; offset: number } | null>(null);
  const loadEarlier = () => {
    const box = scroller.current;
    const first = p.messages[0];
    const el = box && first ? messageElement(box, first.id) : null;
    anchor.current = box && el ? { id: first.id, offset: offsetIn(box, el) } : null;
    p.onLoadEarlier();
  };
  const firstId = p.messages[0]?.id;
  useLayoutEffect(() => {
    const box = scroller.current;
    const a = anchor.current;
    if (!box || !a || p.loadingHistory) return;
    anchor.current = null;
    const el = messageElement(box, a.id);
    if (el) holdAt(box, el, a.offset);
  }, [firstId, p.loadingHistory]);

  // A jump from the rail brings the message to the top.
  const [jumpTo, setJumpTo] = useState<string | null>(null);
  const onJump = useCallback((id: string) => setJumpTo(id), []);
  useEffect(() => {
    if (!jumpTo) return;
    setJumpTo(null);
    const box = scroller.current;
    const target = box ? messageElement(box, jumpTo) : null;
    if (!box || !target) return;
    stopScroll();
    holdAt(box, target, 0);
  }, [jumpTo, stopScroll]);

  // Space below a reply that streams while the view follows the bottom (kept,
  // not grown, while the user reads elsewhere); none once the turn ends.
  const held = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    const box = scroller.current;
    if (!box) return;
    const live = p.streaming ? box.querySelector<HTMLElement>("[data-streaming]") : null;
    held.current = reserveBelow(box, live, held.current, isAtBottom);
  });

  const keys = new Map<string, number>();
  return (
    <div className="relative min-h-0 flex-1">
      <MessageRail messages={p.messages} onJump={onJump} />
      <div ref={setScroller} role="log" aria-label="Messages" className="h-full overflow-y-auto [overflow-anchor:none]" data-testid="message-area">
        <div ref={contentRef} className="mx-auto w-full max-w-3xl px-4">
          {p.messages.length === 0 ? (
            p.empty
          ) : (
            <div className="zz-fade-in flex flex-col gap-5 py-6">
              {p.hasMoreHistory && (
                <div className="flex justify-center">
                  <Button variant="outline" size="sm" disabled={p.loadingHistory} onClick={loadEarlier}>
                    {p.loadingHistory ? "Loading…" : "Load earlier messages"}
                  </Button>
                </div>
              )}
              {p.messages.map((m) => {
                // Stored records may share an id; keys stay unique.
                const n = keys.get(m.id) ?? 0;
                keys.set(m.id, n + 1);
                const live = p.streaming && !!m.turnId && m.turnId === p.currentTurnId;
                return <MessageBlock key={n ? `${m.id}#${n}` : m.id} message={m} streaming={live} status={live ? p.turnStatus : undefined} />;
              })}
            </div>
          )}
        </div>
      </div>
      {!isAtBottom && p.messages.length > 0 && (
        <button
          type="button"
          aria-label="Scroll to bottom"
          onClick={() => void scrollToBottom()}
          className="absolute bottom-3 left-1/2 z-20 flex h-8 w-8 -translate-x-1/2 items-center justify-center rounded-full border border-line bg-panel shadow-md hover:bg-accent"
        >
          <ArrowDown className="h-4 w-4" />
        </button>
      )}
    </div>
  );
}
