import { useMemo } from "react";
import helmet from "../assets/zelo-helmet-bg.webp";
import { makeStars } from "../lib/stars";

export function BootSplash({ message }: { message: string }) {
  const stars = useMemo(() => makeStars(), []);
  return (
    <div
      data-drag-region
      data-testid="boot-splash"
      className="relative flex h-full w-full select-none flex-col items-center justify-center overflow-hidden"
      style={{ background: "#08060f", color: "#e7e7ea" }}
    >
      <div aria-hidden className="pointer-events-none absolute inset-0">
        {stars.map((s, i) => (
          <span
            key={i}
            className="zz-twinkle absolute rounded-full bg-white"
            style={
              {
                left: `${s.x}%`,
                top: `${s.y}%`,
                width: s.size,
                height: s.size,
                boxShadow: s.bright ? "0 0 6px 1px rgba(190, 170, 255, 0.8)" : undefined,
                "--dur": `${s.duration}s`,
                "--delay": `${s.delay}s`,
              } as React.CSSProperties
            }
          />
        ))}
      </div>
      <img src={helmet} alt="" draggable={false} className="zz-float relative w-40" />
      <h1 className="relative mt-6 text-2xl font-semibold tracking-tight">ZudoZudevu</h1>
      <div className="relative mt-3 flex items-center gap-2 text-sm text-[#9a97a8]">
        <span className="zz-pulse inline-block h-2 w-2 rounded-full bg-[#7c5cff]" />
        <span data-testid="boot-message">{message}</span>
      </div>
    </div>
  );
}
