import { memo, useLayoutEffect, useRef, useState } from "react";
import { cx } from "../components/ui";
import { railBarWidth, railSizes, userMessagePreview } from "./present";
import type { ChatMessage } from "./messages";

/** One bar per user message at the left edge; a click brings that message to the top. */
export function MessageRail({ messages, onJump }: { messages: readonly ChatMessage[]; onJump: (id: string) => void }) {
  return <Rail users={messages.filter((m) => m.role === "user")} onJump={onJump} />;
}

const sameList = (a: readonly ChatMessage[], b: readonly ChatMessage[]) => a.length === b.length && a.every((m, i) => m === b[i]);

// Streaming changes only the assistant's message: the bars are drawn again
// only when a user message changes.
const Rail = memo(RailBars, (a, b) => a.onJump === b.onJump && sameList(a.users, b.users));

/** Bars drawn beyond the rail's visible part, above and below. */
const OVERSCAN = 10;

function RailBars({ users, onJump }: { users: ChatMessage[]; onJump: (id: string) => void }) {
  const [hovered, setHovered] = useState<number | null>(null);
  const box = useRef<HTMLElement>(null);
  // Long chats have many bars: only those in the rail's visible part exist.
  const [view, setView] = useState({ top: 0, height: 600 });
  const shown = users.length >= 2;
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setView((v) => (v.height === el.clientHeight && v.top === el.scrollTop ? v : { top: el.scrollTop, height: el.clientHeight }));
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [shown]);
  if (users.length < 2) return null;
  const { row, gap, bar } = railSizes(users.length);
  const pitch = row + gap;
  const first = Math.max(0, Math.floor(view.top / pitch) - OVERSCAN);
  const last = Math.min(users.length, Math.ceil((view.top + view.height) / pitch) + OVERSCAN);
  const tip = hovered !== null && hovered < users.length ? userMessagePreview(users[hovered]) : null;
  return (
    <div className="absolute top-1/2 left-2 z-20 max-h-[75%] -translate-y-1/2" style={{ height: users.length * pitch - gap }}>
      <nav
        ref={box}
        aria-label="Jump to message"
        data-testid="message-rail"
        className="zz-no-scrollbar h-full max-h-full w-[30px] overflow-y-auto"
        onScroll={(e) => setView({ top: e.currentTarget.scrollTop, height: e.currentTarget.clientHeight })}
        onMouseLeave={() => setHovered(null)}
      >
        <div className="relative" style={{ height: users.length * pitch - gap }}>
          {users.slice(first, last).map((m, k) => {
            const i = first + k;
            const d = hovered === null ? null : Math.abs(i - hovered);
            return (
              <div key={`${m.id}:${i}`} className="absolute left-0 flex items-center" style={{ top: i * pitch, height: row }}>
                <button
                  type="button"
                  aria-label={userMessagePreview(m).slice(0, 80)}
                  onMouseEnter={() => setHovered(i)}
                  onFocus={() => setHovered(i)}
                  onBlur={() => setHovered(null)}
                  onClick={() => onJump(m.id)}
                  className={cx(
                    "rounded-full transition-[width,background-color] duration-150",
                    d === 0 ? "bg-fg" : d !== null && d < 3 ? "bg-fg/50" : "bg-fg/20",
                  )}
                  style={{ width: railBarWidth(i, hovered), height: bar }}
                />
              </div>
            );
          })}
        </div>
      </nav>
      {tip !== null && hovered !== null && (
        <div
          role="tooltip"
          className="pointer-events-none absolute left-9 z-30 line-clamp-2 w-max max-w-[320px] -translate-y-1/2 rounded-md border border-line bg-panel px-2 py-1 text-xs text-fg shadow-md"
          style={{ top: hovered * pitch + row / 2 - view.top }}
        >
          {tip}
        </div>
      )}
    </div>
  );
}
