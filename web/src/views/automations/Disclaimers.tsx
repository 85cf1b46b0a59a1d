// What a user should know before letting an automation act on their behalf.
import { Dialog } from "radix-ui";
import { X } from "lucide-react";
import { openUrl } from "../../bridge/shell";
import { isMac } from "../../lib/platform";

/** The support article on trading through decentralised exchanges. */
export const DEX_ARTICLE = "https://corvane.com/support/decentralized-exchange-trading";

export function DisclaimersDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const mac = isMac();
  const sections: Array<[string, React.ReactNode]> = [
    [
      "What this is",
      "Automation templates are example instructions, not finished products. Each run hands the instructions to an agent, and the agent decides how to act on them — it may read them differently than you expect.",
    ],
    [
      "Where this runs",
      mac
        ? "Automations run only on this computer and only while ZudoZudevu is running. When the computer sleeps, shuts down or the app quits, scheduled runs are missed. The “Keep agents running” setting tries to keep your Mac awake with the lid closed while it is plugged in; it cannot guarantee it."
        : "Automations run only on this computer and only while ZudoZudevu is running. When the computer sleeps, shuts down or the app quits, scheduled runs are missed. The “Keep agents running” setting tries to keep the computer awake, also with the lid closed; it cannot guarantee it.",
    ],
    [
      "How it behaves",
      "Each run re-reads the instructions in light of what earlier runs did and found, so an automation's behaviour can change over time. If you change the default model, active automations use the new one from their next run, without a separate notice.",
    ],
    [
      "What Corvane does and doesn’t do",
      <>
        Corvane does not review, approve or monitor the actions your automations schedule. Transactions are
        peer-to-peer trades on decentralized exchanges; to learn how they work, read{" "}
        <button
          type="button"
          className="text-brand underline underline-offset-2 hover:opacity-80"
          onClick={() => openUrl(DEX_ARTICLE).catch(() => {})}
        >
          {DEX_ARTICLE.replace(/^https?:\/\//, "")}
        </button>
        . How a template behaved in the past guarantees nothing about how it will behave in the future.
      </>,
    ],
    [
      "What you’re responsible for",
      "You are responsible for the automations you personalize and for what they do. Monitor your active automations; you can pause, edit or disable any of them at any time.",
    ],
  ];
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/60" />
        <Dialog.Content
          data-testid="disclaimers-dialog"
          data-no-drag
          className="fixed left-1/2 top-1/2 z-50 flex max-h-[calc(100vh-2rem)] w-[min(36rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col rounded-xl border border-line bg-panel text-fg shadow-2xl outline-none"
        >
          <div className="flex items-start gap-3 border-b border-line px-6 py-4">
            <div className="min-w-0 flex-1">
              <Dialog.Title className="text-lg font-semibold">Automation Templates Disclaimers</Dialog.Title>
              <Dialog.Description className="text-sm text-muted">Last updated 8/5/26</Dialog.Description>
            </div>
            <Dialog.Close
              aria-label="Close"
              className="rounded-md p-1 text-muted hover:bg-accent hover:text-fg"
            >
              <X className="h-4 w-4" />
            </Dialog.Close>
          </div>
          <div className="flex flex-col gap-4 overflow-y-auto px-6 py-4">
            {sections.map(([title, body]) => (
              <section key={title}>
                <h3 className="text-sm font-semibold">{title}</h3>
                <p className="mt-1 text-sm leading-relaxed text-muted">{body}</p>
              </section>
            ))}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
