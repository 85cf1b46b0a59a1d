import { useEffect, useRef } from "react";
import { cx } from "../components/ui";

export const CODE_LENGTH = 6;

/** The e-mailed code as six boxes over one input (any characters; numeric keyboard hint). */
export function CodeInput({
  value,
  onChange,
  disabled,
}: {
  value: string;
  onChange: (v: string) => void;
  disabled?: boolean;
}) {
  const input = useRef<HTMLInputElement>(null);
  const chars = Array.from(value).slice(0, CODE_LENGTH);
  // Back from a failed verification: the field takes the keyboard again.
  useEffect(() => {
    if (!disabled) input.current?.focus();
  }, [disabled]);
  return (
    <div className="relative mx-auto w-fit" onClick={() => input.current?.focus()}>
      <input
        ref={input}
        aria-label="Sign-in code"
        data-testid="code-input"
        value={value}
        onChange={(e) => onChange(Array.from(e.target.value).slice(0, CODE_LENGTH).join(""))}
        inputMode="numeric"
        autoComplete="one-time-code"
        maxLength={CODE_LENGTH}
        disabled={disabled}
        autoFocus
        className="peer absolute inset-0 h-full w-full cursor-text opacity-0"
      />
      <div className="flex gap-2" aria-hidden>
        {Array.from({ length: CODE_LENGTH }, (_, i) => (
          <span
            key={i}
            className={cx(
              "flex h-12 w-10 items-center justify-center rounded-lg border bg-white/5 font-mono text-lg text-white",
              i === Math.min(chars.length, CODE_LENGTH - 1) ? "border-brand" : "border-white/15",
              disabled && "opacity-50",
            )}
          >
            {chars[i] ?? ""}
          </span>
        ))}
      </div>
    </div>
  );
}
