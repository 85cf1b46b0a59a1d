// The scrolling message area: it keeps to the bottom while content grows, draws
// the newest messages first and earlier ones as the user scrolls up, and offers
// the stored session's earlier pages.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { ArrowDown } from "lucide-react";
import { useStickToBottom } from "use-stick-to-bottom";
import { Button } from "../components/ui";
import { useLatest } from "../lib/useLatest";
import { MessageBlock } from "./MessageParts";
import { MessageRail } from "./MessageRail";
import type { ChatMessage } from "./types";

/** Messages drawn when a chat opens; more are drawn each time the top comes near. */
const FIRST_DRAW = 12;
const MORE = 24;

export interface MessageListProps {
  messages: readonly ChatMessage[];
  streaming: boolean;
  currentTurnId: string | null;
  hasMoreHistory: boolean;
  loadingHistory: boolean;
  onLoadEarlier: () => void;
  empty: React.ReactNode;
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

  // The first drawn message, by id: history loaded in front of it stays
  // undrawn until the user scrolls up to it; live messages after it all show.
  const [anchor, setAnchor] = useState<string | null>(null);
  const found = anchor === null ? -1 : p.messages.findIndex((m) => m.id === anchor);
  const start = found >= 0 ? found : Math.max(0, p.messages.length - FIRST_DRAW);
  useEffect(() => {
    if (found < 0 && p.messages.length > 0) setAnchor(p.messages[start].id);
  }, [found, start, p.messages]);

  // A chat opens at its end, before anything is drawn above it.
  const opened = useRef(false);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (opened.current || !el || p.messages.length === 0) return;
    opened.current = true;
    el.scrollTop = el.scrollHeight;
  }, [p.messages.length]);

  // Drawing earlier messages above must not move what the user is reading.
  const keep = useRef<{ height: number; top: number } | null>(null);
  const drawFrom = useCallback(
    (index: number) => {
      const el = scroller.current;
      if (el) keep.current = { height: el.scrollHeight, top: el.scrollTop };
      setAnchor(p.messages[Math.max(0, index)]?.id ?? null);
    },
    [p.messages],
  );
  useLayoutEffect(() => {
    const el = scroller.current;
    const k = keep.current;
    if (!el || !k) return;
    keep.current = null;
    el.scrollTop = k.top + (el.scrollHeight - k.height);
  }, [start]);

  const sentinel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = sentinel.current;
    if (!el || start === 0) return;
    const io = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) drawFrom(start - MORE);
      },
      { root: scroller.current, rootMargin: "800px 0px 0px 0px" },
    );
    io.observe(el);
    return () => io.disconnect();
  }, [start, drawFrom]);

  // A jump from the rail: draw down to the message first, then bring it to the top.
  const [jumpTo, setJumpTo] = useState<string | null>(null);
  const jump = useLatest((id: string) => {
    const i = p.messages.findIndex((m) => m.id === id);
    if (i < 0) return;
    if (i < start) setAnchor(id);
    setJumpTo(id);
  });
  const onJump = useCallback((id: string) => jump.current(id), [jump]);
  useEffect(() => {
    if (!jumpTo) return;
    setJumpTo(null);
    const box = scroller.current;
    const target = box?.querySelector<HTMLElement>(`[data-message-id="${CSS.escape(jumpTo)}"]`);
    if (!box || !target) return;
    stopScroll();
    const top = target.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;
    box.scrollTo({ top, behavior: "smooth" });
  }, [jumpTo, stopScroll]);

  const shown = p.messages.slice(start);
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
              {start > 0 && <div ref={sentinel} aria-hidden className="h-px" />}
              {start === 0 && p.hasMoreHistory && (
                <div className="flex justify-center">
                  <Button variant="outline" size="sm" disabled={p.loadingHistory} onClick={p.onLoadEarlier}>
                    {p.loadingHistory ? "Loading…" : "Load earlier messages"}
                  </Button>
                </div>
              )}
              {shown.map((m) => {
                // Stored records may share an id; keys stay unique.
                const n = keys.get(m.id) ?? 0;
                keys.set(m.id, n + 1);
                return (
                  <MessageBlock key={n ? `${m.id}#${n}` : m.id} message={m} streaming={p.streaming && !!m.turnId && m.turnId === p.currentTurnId} />
                );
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
