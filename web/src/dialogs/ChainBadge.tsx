import { useState } from "react";
import { cx } from "../components/ui";
import { chainLogo, chainName } from "./chains";

/** A chain's logo as a rounded square; its initial when there is no logo or it fails to load. */
export function ChainBadge({ chain, size = 28, className }: { chain: string; size?: number; className?: string }) {
  const name = chainName(chain);
  const logo = chainLogo(chain);
  const [failed, setFailed] = useState<string | null>(null);
  const style = { width: size, height: size, borderRadius: Math.max(4, Math.round(size * 0.28)) };
  if (logo && failed !== logo) {
    return (
      <img
        src={logo}
        alt={name}
        title={name}
        draggable={false}
        onError={() => setFailed(logo)}
        className={cx("shrink-0 object-cover", className)}
        style={style}
        data-chain={chain}
      />
    );
  }
  return (
    <span
      role="img"
      aria-label={name}
      title={name}
      data-chain={chain}
      className={cx("inline-flex shrink-0 items-center justify-center bg-accent font-semibold text-fg", className)}
      style={{ ...style, fontSize: Math.round(size * 0.45) }}
    >
      {(name.charAt(0) || "?").toUpperCase()}
    </span>
  );
}
