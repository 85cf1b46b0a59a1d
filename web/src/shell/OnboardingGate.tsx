import { lazy, Suspense } from "react";
import type { BackendId } from "../bridge/records";
import type { StartupProbe } from "../boot/useBoot";

export interface OnboardingGateProps {
  onComplete: (preferred: BackendId) => void;
  takeStartupProbe?: () => Promise<StartupProbe> | null;
  peekStartupProbe?: () => StartupProbe | null;
}

// The onboarding flow is only needed until the user is set up: its own chunk.
const load = () => import("../onboarding/OnboardingFlow");
const Flow = lazy(load);

/** Fetches the onboarding's chunk while start-up waits on its probes, so a gate that opens onto it shows it at once. */
export function preloadOnboarding(): void {
  load().catch(() => {
    /* the gate loads it again when it is needed */
  });
}

/** The onboarding screen the gate shows; a window drag region in the dark frame. */
export function OnboardingGate({ onComplete, takeStartupProbe, peekStartupProbe }: OnboardingGateProps) {
  return (
    <div data-testid="onboarding" data-drag-region className="h-full" style={{ background: "#08060f" }}>
      <Suspense fallback={null}>
        <Flow onReady={onComplete} takeStartupProbe={takeStartupProbe} peekStartupProbe={peekStartupProbe} />
      </Suspense>
    </div>
  );
}
