import type { ReactNode } from "react";
import { Select as RSelect } from "radix-ui";
import { Check, ChevronDown } from "lucide-react";
import { cx } from "../components/ui";
import { useScopeClass } from "./Dialog";

export interface SelectItem {
  value: string;
  label: ReactNode;
  icon?: ReactNode;
  /** Plain text of the item for type-ahead and accessible names. */
  text?: string;
}

export function Select({
  value,
  onValueChange,
  items,
  placeholder,
  disabled,
  ariaLabel,
  className,
}: {
  value: string | undefined;
  onValueChange: (v: string) => void;
  items: readonly SelectItem[];
  placeholder?: string;
  disabled?: boolean;
  ariaLabel: string;
  className?: string;
}) {
  const scope = useScopeClass();
  return (
    <RSelect.Root value={value ?? ""} onValueChange={onValueChange} disabled={disabled}>
      <RSelect.Trigger
        aria-label={ariaLabel}
        className={cx(
          "inline-flex h-9 w-full items-center justify-between gap-2 rounded-md border border-line bg-bg px-3 text-sm text-fg",
          "disabled:opacity-50 data-[placeholder]:text-muted",
          className,
        )}
      >
        <RSelect.Value placeholder={placeholder} />
        <RSelect.Icon>
          <ChevronDown className="h-4 w-4 text-muted" />
        </RSelect.Icon>
      </RSelect.Trigger>
      <RSelect.Portal>
        <RSelect.Content
          position="popper"
          sideOffset={4}
          className={cx(scope, "z-[60] min-w-[var(--radix-select-trigger-width)] rounded-md border border-line bg-panel p-1 text-fg shadow-lg")}
        >
          <RSelect.Viewport>
            {items.map((it) => (
              <RSelect.Item
                key={it.value}
                value={it.value}
                textValue={it.text}
                className="relative flex cursor-default select-none items-center gap-2 rounded px-2 py-1.5 pr-7 text-sm outline-none data-[highlighted]:bg-accent"
              >
                <RSelect.ItemText>
                  <span className="inline-flex items-center gap-2">
                    {it.icon}
                    {it.label}
                  </span>
                </RSelect.ItemText>
                <RSelect.ItemIndicator className="absolute right-2">
                  <Check className="h-3.5 w-3.5" />
                </RSelect.ItemIndicator>
              </RSelect.Item>
            ))}
          </RSelect.Viewport>
        </RSelect.Content>
      </RSelect.Portal>
    </RSelect.Root>
  );
}
