// The page's own component kit: thin wrappers over Radix primitives with our look.
import {
  forwardRef,
  type ButtonHTMLAttributes,
  type ComponentPropsWithoutRef,
  type InputHTMLAttributes,
  type ReactNode,
  type TextareaHTMLAttributes,
} from "react";
import { DropdownMenu, Tooltip as RTooltip } from "radix-ui";
import { clsx } from "clsx";
import { Loader2 } from "lucide-react";

export const cx = clsx;

type Variant = "primary" | "ghost" | "outline" | "danger";

const VARIANTS: Record<Variant, string> = {
  primary: "bg-brand text-white hover:bg-brand/90",
  ghost: "hover:bg-accent text-fg",
  outline: "border border-line hover:bg-accent text-fg",
  danger: "text-danger hover:bg-accent",
};

export const Button = forwardRef<
  HTMLButtonElement,
  ButtonHTMLAttributes<HTMLButtonElement> & { variant?: Variant; size?: "sm" | "md" | "icon" }
>(function Button({ variant = "ghost", size = "md", className, type = "button", ...rest }, ref) {
  return (
    <button
      ref={ref}
      type={type}
      className={cx(
        "inline-flex select-none items-center justify-center gap-2 rounded-md text-sm font-medium transition-colors",
        "focus-visible:outline-2 focus-visible:outline-brand disabled:pointer-events-none disabled:opacity-40",
        size === "sm" && "h-7 px-2",
        size === "md" && "h-9 px-3",
        size === "icon" && "h-7 w-7",
        VARIANTS[variant],
        className,
      )}
      {...rest}
    />
  );
});

const FIELD =
  "block w-full rounded-md border border-line bg-bg px-3 text-sm text-fg outline-none focus:border-brand disabled:opacity-60";

/** A one-line text field. */
export const Input = forwardRef<HTMLInputElement, InputHTMLAttributes<HTMLInputElement>>(function Input(
  { className, ...rest },
  ref,
) {
  return <input ref={ref} className={cx(FIELD, "h-9", className)} {...rest} />;
});

/** A text field of several lines. */
export const TextArea = forwardRef<HTMLTextAreaElement, TextareaHTMLAttributes<HTMLTextAreaElement>>(function TextArea(
  { className, ...rest },
  ref,
) {
  return <textarea ref={ref} className={cx(FIELD, "resize-none py-2", className)} {...rest} />;
});

/** A form field: its label, an optional note after it, and the control below. */
export function Field({ label, note, children }: { label: ReactNode; note?: ReactNode; children: ReactNode }) {
  return (
    <label className="block text-sm">
      <span className="font-medium">{label}</span>
      {note && <> <span className="text-muted">{note}</span></>}
      <span className="mt-1.5 block">{children}</span>
    </label>
  );
}

export function TooltipProvider({ children }: { children: ReactNode }) {
  return <RTooltip.Provider delayDuration={400}>{children}</RTooltip.Provider>;
}

export function Tip({ label, children, side = "bottom" }: { label: ReactNode; children: ReactNode; side?: "top" | "bottom" | "left" | "right" }) {
  return (
    <RTooltip.Root>
      <RTooltip.Trigger asChild>{children}</RTooltip.Trigger>
      <RTooltip.Portal>
        <RTooltip.Content
          side={side}
          sideOffset={6}
          className="z-50 rounded-md border border-line bg-panel px-2 py-1 text-xs text-fg shadow-md"
        >
          {label}
        </RTooltip.Content>
      </RTooltip.Portal>
    </RTooltip.Root>
  );
}

/** A dropdown menu's panel (its width comes with `className`). */
export const MenuContent = forwardRef<HTMLDivElement, ComponentPropsWithoutRef<typeof DropdownMenu.Content>>(function MenuContent(
  { className, ...rest },
  ref,
) {
  return <DropdownMenu.Content ref={ref} className={cx("z-50 rounded-md border border-line bg-panel p-1 text-fg shadow-lg", className)} {...rest} />;
});

/** One item of a dropdown menu; `danger` for a destructive one. */
export const MenuItem = forwardRef<HTMLDivElement, ComponentPropsWithoutRef<typeof DropdownMenu.Item> & { danger?: boolean }>(function MenuItem(
  { className, danger, ...rest },
  ref,
) {
  return (
    <DropdownMenu.Item
      ref={ref}
      className={cx(
        "flex cursor-default select-none items-center gap-2 rounded px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-accent data-[disabled]:opacity-40",
        danger && "text-danger",
        className,
      )}
      {...rest}
    />
  );
});

export function Spinner({ className, label }: { className?: string; label?: string }) {
  return <Loader2 aria-label={label} role={label ? "status" : undefined} className={cx("h-3.5 w-3.5 animate-spin", className)} />;
}

export function Kbd({ children }: { children: ReactNode }) {
  return <kbd className="ml-auto font-sans text-xs tracking-widest text-muted">{children}</kbd>;
}

/** What a screen shows until its feature is part of the page. */
export function NotAvailable({ title }: { title: string }) {
  return (
    <div className="flex h-full items-center justify-center p-8" data-testid="not-available">
      <div className="max-w-sm rounded-lg border border-line bg-panel px-6 py-5 text-center">
        <h2 className="text-base font-semibold text-fg">{title}</h2>
        <p className="mt-1 text-sm text-muted">not available yet</p>
      </div>
    </div>
  );
}

/**
 * A stored record that could not be read: what that stops (`title`), the read
 * error (`fault`, under `testId`) and, below, what the user can do about the
 * file, which was left as it is.
 */
export function RecordFault({ title, fault, testId, children }: { title: string; fault: string; testId: string; children: ReactNode }) {
  return (
    <div role="alert" className="rounded-lg border border-danger/40 bg-danger/5 px-4 py-3 text-sm text-fg">
      <p className="font-medium">{title}</p>
      <p className="mt-1 break-words font-mono text-xs text-muted" data-testid={testId}>
        {fault}
      </p>
      <p className="mt-1 text-muted">{children}</p>
    </div>
  );
}

/** A file of the application's dot-folder, as the user finds it. */
export function DotFile({ name }: { name: string }) {
  return <span className="font-mono">~/.zudozudevu/{name}</span>;
}
