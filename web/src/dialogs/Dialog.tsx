// Modal dialogs and selects in the page's look, over Radix primitives. Inside
// onboarding (always dark) the portalled content must carry the dark colours
// itself, so a scope can force them.
import { createContext, useContext, type ReactNode } from "react";
import { Dialog as RDialog } from "radix-ui";
import { cx } from "../components/ui";

const ForceDark = createContext(false);

/** Portalled dialogs and menus below this use the dark colours whatever the page theme. */
export function DarkScope({ children }: { children: ReactNode }) {
  return <ForceDark.Provider value={true}>{children}</ForceDark.Provider>;
}

export function useScopeClass() {
  return useContext(ForceDark) ? "dark" : undefined;
}

export interface ModalProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  /** Shown above the title (a large logo, for instance). */
  icon?: ReactNode;
  children?: ReactNode;
  className?: string;
  testId?: string;
}

export function Modal({ open, onOpenChange, title, description, icon, children, className, testId }: ModalProps) {
  const scope = useScopeClass();
  return (
    <RDialog.Root open={open} onOpenChange={onOpenChange}>
      <RDialog.Portal>
        <RDialog.Overlay className={cx(scope, "fixed inset-0 z-50 bg-black/60")} />
        <RDialog.Content
          data-testid={testId}
          className={cx(
            scope,
            // Never taller than the window: a long dialog scrolls within it.
            "fixed left-1/2 top-1/2 z-50 max-h-[calc(100vh-2rem)] w-[min(28rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 overflow-y-auto",
            "rounded-xl border border-line bg-panel p-6 text-fg shadow-2xl outline-none",
            className,
          )}
          // Dialogs are not part of any drag region behind them.
          data-no-drag
        >
          {icon && <div className="mb-4 flex justify-center">{icon}</div>}
          <RDialog.Title className={cx("text-lg font-semibold", icon && "text-center")}>{title}</RDialog.Title>
          {description ? (
            <RDialog.Description className={cx("mt-1 text-sm text-muted", icon && "text-center")}>
              {description}
            </RDialog.Description>
          ) : (
            <RDialog.Description className="sr-only">{title}</RDialog.Description>
          )}
          {children}
        </RDialog.Content>
      </RDialog.Portal>
    </RDialog.Root>
  );
}

/** A red box for a failure shown where it happened. */
export function ErrorBox({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <div role="alert" data-testid={testId} className="rounded-md border border-danger/40 bg-danger/10 px-3 py-2 text-sm text-danger">
      {children}
    </div>
  );
}
