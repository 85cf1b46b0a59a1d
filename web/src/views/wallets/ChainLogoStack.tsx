import { ChainBadge } from "../../dialogs/ChainBadge";

/** Overlapping chain badges, earlier ones on top, with "+n" for the rest. */
export function ChainLogoStack({ chains, max = 6, size = 26 }: { chains: readonly string[]; max?: number; size?: number }) {
  const shown = chains.slice(0, max);
  const rest = chains.length - shown.length;
  const overlap = Math.round(size * 0.35);
  return (
    <span className="inline-flex items-center" data-testid="chain-stack">
      {shown.map((c, i) => (
        <span
          key={c}
          className="relative rounded-[30%] ring-2 ring-panel"
          style={{ marginLeft: i === 0 ? 0 : -overlap, zIndex: shown.length - i }}
        >
          <ChainBadge chain={c} size={size} />
        </span>
      ))}
      {rest > 0 && (
        <span
          className="relative inline-flex items-center justify-center rounded-[30%] bg-accent pr-1 text-[10px] font-semibold text-muted ring-2 ring-panel"
          // The badge before it covers its left part: the count sits in what shows.
          style={{ minWidth: size, height: size, marginLeft: -overlap, paddingLeft: overlap + 2 }}
        >
          +{rest}
        </span>
      )}
    </span>
  );
}
