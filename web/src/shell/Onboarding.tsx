import type { BackendId } from "../bridge/types";
import { NotAvailable } from "../components/ui";

export interface OnboardingProps {
  onComplete: (preferred: BackendId) => void;
}

/** Stands where the onboarding steps go. */
export function Onboarding(_props: OnboardingProps) {
  return (
    <div data-testid="onboarding" data-drag-region className="h-full bg-bg text-fg">
      <NotAvailable title="Onboarding" />
    </div>
  );
}
