import { useBackendLabel } from "../root/useBackendReadiness";
import type { BackendId } from "../bridge/records";
import { cx } from "./ui";

/** Small marks that tell the two back-ends apart. */
export function BackendLogo({ backend, className }: { backend: BackendId; className?: string }) {
  const label = useBackendLabel(backend);
  const cls = cx("h-4 w-4 shrink-0", className);
  if (backend === "codex") {
    return (
      <svg viewBox="0 0 16 16" className={cls} role="img" aria-label={label} data-backend="codex">
        <circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor" strokeWidth="1.6" />
        <path d="M5 8h6M8 5v6" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
      </svg>
    );
  }
  return (
    <svg viewBox="0 0 16 16" className={cls} role="img" aria-label={label} data-backend="claude">
      <g stroke="#d97757" strokeWidth="1.8" strokeLinecap="round">
        <path d="M8 1.8v12.4M1.8 8h12.4M3.6 3.6l8.8 8.8M12.4 3.6l-8.8 8.8" />
      </g>
    </svg>
  );
}
