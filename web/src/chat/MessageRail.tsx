import { useState } from "react";
import { cx } from "../components/ui";
import { railBarWidth, railSizes, userMessagePreview } from "./present";
import type { ChatMessage } from "./types";

/** One bar per user message at the left edge; a click brings that message to the top. */
export function MessageRail({ messages, onJump }: { messages: readonly ChatMessage[]; onJump: (id: string) => void }) {
  const [hovered, setHovered] = useState<number | null>(null);
  const users = messages.filter((m) => m.role === "user");
  if (users.length < 2) return null;
  const { row, gap, bar } = railSizes(users.length);
  return (
    <nav
      aria-label="Jump to message"
      data-testid="message-rail"
      className="absolute top-1/2 left-2 z-20 flex max-h-[75%] -translate-y-1/2 flex-col overflow-y-auto overflow-x-visible"
      style={{ gap }}
      onMouseLeave={() => setHovered(null)}
    >
      {users.map((m, i) => {
        const preview = userMessagePreview(m);
        const d = hovered === null ? null : Math.abs(i - hovered);
        return (
          <div key={`${m.id}:${i}`} className="relative flex items-center" style={{ height: row }}>
            <button
              type="button"
              aria-label={preview.slice(0, 80)}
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
            {d === 0 && (
              <div
                role="tooltip"
                className="pointer-events-none fixed z-30 ml-8 line-clamp-2 max-w-[320px] rounded-md border border-line bg-panel px-2 py-1 text-xs text-fg shadow-md"
              >
                {preview}
              </div>
            )}
          </div>
        );
      })}
    </nav>
  );
}
