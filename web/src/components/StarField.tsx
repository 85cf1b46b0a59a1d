import { useMemo } from "react";
import { makeStars } from "../lib/stars";

/** The twinkling star field behind the splash and onboarding; made once per mount. */
export function StarField() {
  const stars = useMemo(() => makeStars(), []);
  return (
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
  );
}
