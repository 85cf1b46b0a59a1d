import { lazy, Suspense } from "react";
import type { BackendId } from "../bridge/types";

export interface OnboardingGateProps {
  onComplete: (preferred: BackendId) => void;
}

// The onboarding flow is only needed until the user is set up: its own chunk.
const Flow = lazy(() => import("../onboarding/OnboardingFlow"));

/** The onboarding screen the gate shows; a window drag region in the dark frame. */
export function OnboardingGate({ onComplete }: OnboardingGateProps) {
  return (
    <div data-testid="onboarding" data-drag-region className="h-full" style={{ background: "#08060f" }}>
      <Suspense fallback={null}>
        <Flow onReady={onComplete} />
      </Suspense>
    </div>
  );
}
