import { cx } from "../components/ui";

/** Where the terms box's links lead (opened in the system browser). */
export const TERMS_URL = "https://corvane.com/legal/terms-of-use";
export const PRIVACY_URL = "https://corvane.com/legal/privacy-policy";

export const STATEMENTS = [
  "ZudoZudevu is only a technical interface through which I connect my own LLM or AI agent to the Corvane ecosystem.",
  "The agents, LLMs and tools I connect are other parties' software that Corvane does not build, operate, monitor or review. Corvane takes no responsibility for their instructions, and every instruction submitted through them counts legally as my own, including wrong or hallucinated ones.",
  "Corvane is not responsible for data loss, unintended commands or exposure of sensitive information arising from my local environment. Crypto values are volatile and may fall to zero, and nothing here is financial advice.",
  "ZudoZudevu is provided by an unregulated Corvane group entity, without the protections of Corvane's regulated services. Regulated services, such as fiat and crypto conversions, need separate terms with the regulated entity, and some skills and templates may bring additional compliance requirements from which ZudoZudevu does not exempt me.",
] as const;

function Box({ checked, onChange, children, testId }: { checked: boolean; onChange: () => void; children: React.ReactNode; testId: string }) {
  return (
    <label
      className={cx(
        "flex cursor-pointer gap-3 rounded-xl border p-4 text-sm leading-relaxed transition-colors",
        checked ? "border-brand/60 bg-[#1b1530]/95 text-white" : "border-white/10 bg-[#14111d]/90 text-white/75 hover:border-white/25",
      )}
    >
      <input type="checkbox" checked={checked} onChange={onChange} data-testid={testId} className="mt-0.5 h-4 w-4 shrink-0 accent-[#7c5cff]" />
      <span>{children}</span>
    </label>
  );
}

/** The four statements and the terms box; `boxes` holds five flags, the terms last. */
export function Consent({ boxes, onToggle }: { boxes: readonly boolean[]; onToggle: (i: number) => void }) {
  return (
    <div className="w-full max-w-3xl">
      <h2 className="text-center text-2xl font-semibold text-white">Before you continue</h2>
      <p className="mt-2 text-center text-sm text-white/60">I acknowledge and agree that:</p>
      <div className="mt-6 grid gap-3 md:grid-cols-2">
        {STATEMENTS.map((s, i) => (
          <Box key={i} checked={boxes[i]} onChange={() => onToggle(i)} testId={`consent-${i + 1}`}>
            {s}
          </Box>
        ))}
      </div>
      <div className="mt-3">
        <Box checked={boxes[4]} onChange={() => onToggle(4)} testId="consent-terms">
          I accept the{" "}
          <a href={TERMS_URL} className="text-brand underline underline-offset-2">
            Terms of Use
          </a>{" "}
          and{" "}
          <a href={PRIVACY_URL} className="text-brand underline underline-offset-2">
            Privacy Policy
          </a>
          .
        </Box>
      </div>
    </div>
  );
}
