// The full-window flow a new user goes through before the shell opens:
// consent, account sign-in, an agent program, a wallet and funding. Steps that
// an earlier visit already settled are skipped.
import { useCallback, useEffect, useRef, useState } from "react";
import helmet from "../assets/zelo-helmet-bg.webp";
import { invoke } from "../bridge";
import { BACKENDS, type BackendId, type BackendStatus } from "../bridge/records";
import { type Backends, backendsOf, preferredBackend } from "../boot/backends";
import { CONSENT_ACK_PREFIX, type StartupProbe, consentAcknowledged } from "../boot/useBoot";
import { Button, Spinner, cx } from "../components/ui";
import { AgentRow } from "../dialogs/AgentRow";
import { DarkScope } from "../dialogs/Dialog";
import { StarField } from "../components/StarField";
import { Consent } from "./Consent";
import { FundStep } from "./FundStep";
import { LoginPanel } from "./LoginPanel";
import {
  PROBE_TIMEOUT_MS,
  PROGRESS_STEPS,
  afterConsent,
  someReady,
  startStep,
  type OnboardingStep,
} from "./steps";
import { WalletStep } from "./WalletStep";

export interface OnboardingFlowProps {
  /** Called once at the end with the back-end the user should start on. */
  onReady: (preferred: BackendId) => void;
  /** The start-up probes' answers when start-up has just asked what the initial probe asks. */
  takeStartupProbe?: () => Promise<StartupProbe> | null;
  /** Those answers when they are in already, so the first frame shows the right step. */
  peekStartupProbe?: () => StartupProbe | null;
}

const TIMED_OUT = Symbol("timed out");
const NO_BOXES = [false, false, false, false, false];
const ALL_BOXES = [true, true, true, true, true];

/** What the initial probe's answers settle: the account, the consent version and the agents. */
function settled(authed: unknown, v: unknown, list: unknown) {
  const signedIn = authed === true;
  const version = typeof v === "string" ? v : null;
  const backends = backendsOf(Array.isArray(list) ? list : []);
  const ack = consentAcknowledged(version);
  return { signedIn, version, backends, ack, step: startStep(ack, signedIn, backends) };
}

export default function OnboardingFlow({ onReady, takeStartupProbe, peekStartupProbe }: OnboardingFlowProps) {
  // Answers already in give the first frame its step (no "Loading…" in between).
  const [initial] = useState(() => {
    const p = peekStartupProbe?.() ?? null;
    return p ? settled(p.authed, p.consent, p.backends) : null;
  });
  const [probeDone, setProbeDone] = useState(initial !== null);
  const [step, setStep] = useState<OnboardingStep>(initial?.step ?? "splash");
  const [signedIn, setSignedIn] = useState<boolean | null>(initial?.signedIn ?? null);
  const [version, setVersion] = useState<string | null>(initial?.version ?? null);
  const [boxes, setBoxes] = useState<boolean[]>(initial?.ack ? ALL_BOXES : NO_BOXES);
  const recorded = useRef(initial?.ack ?? false);
  const [backends, setBackends] = useState<Backends | null>(initial?.backends ?? null);
  const alive = useRef(true);

  const probeRows = useCallback(async () => {
    const list = await invoke("list_backends").catch((): BackendStatus[] => []);
    const b = backendsOf(Array.isArray(list) ? list : []);
    if (alive.current) setBackends(b);
    return b;
  }, []);

  // What an earlier visit settled: the account, the consent and the agents.
  useEffect(() => {
    alive.current = true;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const deadline = new Promise<typeof TIMED_OUT>((r) => (timer = setTimeout(() => r(TIMED_OUT), PROBE_TIMEOUT_MS)));
    const early = takeStartupProbe?.() ?? null;
    const probes = early
      ? early.then((p) => [p.authed, p.consent, p.backends] as const)
      : Promise.all([
          invoke("check_corvane_auth").catch(() => false),
          invoke("consent_version").catch(() => null),
          invoke("list_backends").catch((): BackendStatus[] => []),
        ]);
    Promise.race([probes, deadline]).then((res) => {
      clearTimeout(timer);
      if (!live) return;
      if (res === TIMED_OUT) {
        setSignedIn(false);
        setBackends(backendsOf([]));
        setStep("splash");
        setProbeDone(true);
        return;
      }
      const got = settled(...res);
      setSignedIn(got.signedIn);
      setVersion(got.version);
      setBackends(got.backends);
      if (got.ack) {
        recorded.current = true;
        setBoxes(ALL_BOXES);
      }
      // The first frame had these answers already: the user may be past it.
      if (!initial) setStep(got.step);
      setProbeDone(true);
    });
    return () => {
      live = false;
      alive.current = false;
      clearTimeout(timer);
    };
    // Runs once per onboarding screen: a later one (after a sign-out) probes afresh.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Ticking the last box records the acknowledgement of this consent version, once.
  const toggle = (i: number) => {
    const next = boxes.map((b, j) => (j === i ? !b : b));
    setBoxes(next);
    if (next.every(Boolean) && version != null && !recorded.current) {
      recorded.current = true;
      try {
        localStorage.setItem(CONSENT_ACK_PREFIX + version, "yes");
      } catch {
        /* not kept: the next start asks again */
      }
      invoke("record_consent_activation").catch(() => {});
    }
  };

  const finishing = useRef(false);
  const finish = async () => {
    if (finishing.current) return;
    finishing.current = true;
    const b = backends ?? (await probeRows());
    onReady(preferredBackend(b));
  };

  // What the initial probe found decides; the sign-in step checks the account itself.
  const consentNext = () => setStep(afterConsent(signedIn === true, backends));

  const onAuthed = async () => {
    const authed = await invoke("check_corvane_auth").catch(() => false);
    if (!alive.current) return;
    setSignedIn(authed === true);
    const b = await probeRows();
    if (alive.current) setStep(someReady(b) ? "wallet" : "harness");
  };
  const allAccepted = boxes.every(Boolean);

  let body: React.ReactNode;
  if (!probeDone) {
    body = (
      <p className="inline-flex items-center gap-2 text-sm text-white/60">
        <Spinner /> Loading…
      </p>
    );
  } else if (step === "splash") {
    body = (
      <div className="flex flex-col items-center text-center">
        <img src={helmet} alt="" draggable={false} className="zz-float w-40" />
        <h1 className="mt-6 text-3xl font-semibold tracking-tight text-white">ZudoZudevu</h1>
        <p className="mt-2 text-sm text-white/60">How agents move value</p>
        <Button variant="primary" className="mt-8 h-10 px-6" onClick={() => setStep("consent")}>
          Get started
        </Button>
      </div>
    );
  } else if (step === "consent") {
    body = (
      <div className="flex w-full flex-col items-center">
        <Consent boxes={boxes} onToggle={toggle} />
        <Nav onBack={() => setStep("splash")}>
          <Button variant="primary" disabled={!allAccepted} onClick={consentNext}>
            Next
          </Button>
        </Nav>
      </div>
    );
  } else if (step === "login") {
    body = (
      <div className="flex w-full flex-col items-center">
        <LoginPanel onAuthed={() => void onAuthed()} />
        <Nav onBack={() => setStep("consent")} />
      </div>
    );
  } else if (step === "harness") {
    body = (
      <div className="flex w-full max-w-md flex-col items-center" data-testid="harness-step">
        <h2 className="text-2xl font-semibold text-white">Connect your agent</h2>
        <p className="mt-2 text-sm text-white/60">Install or sign in to at least one to continue.</p>
        <div className="mt-6 w-full space-y-3">
          {backends === null ? (
            <div className="flex justify-center py-6">
              <Spinner className="h-5 w-5 text-white/60" label="Checking agents" />
            </div>
          ) : (
            BACKENDS.map((id) => <AgentRow key={id} id={id} row={backends[id]} onChanged={probeRows} />)
          )}
        </div>
        <Nav onBack={() => setStep("login")}>
          <Button variant="primary" disabled={!someReady(backends)} onClick={() => setStep("wallet")}>
            Next
          </Button>
        </Nav>
      </div>
    );
  } else if (step === "wallet") {
    body = <WalletStep onBack={() => setStep("harness")} onContinue={() => setStep("fund")} onSkip={() => void finish()} />;
  } else {
    body = <FundStep onBack={() => setStep("wallet")} onSkip={() => void finish()} />;
  }

  return (
    <DarkScope>
      <div
        className="dark relative flex h-full w-full select-none flex-col items-center overflow-hidden text-fg"
        style={{ background: "#08060f", color: "#e7e7ea" }}
        data-step={probeDone ? step : "loading"}
        data-testid="onboarding-flow"
      >
        <StarField />
        <div className="relative h-10 shrink-0">{probeDone && <Progress step={step} />}</div>
        {/* A step taller than the window starts at its top and scrolls; a
            shorter one sits in the middle (margins, not centring, which would
            push its top out of reach). */}
        <div className="relative flex min-h-0 w-full flex-1 overflow-y-auto px-6 pb-10">
          <div key={probeDone ? step : "loading"} className="zz-fade my-auto flex w-full select-text justify-center" data-no-drag>
            {body}
          </div>
        </div>
      </div>
    </DarkScope>
  );
}

function Nav({ onBack, children }: { onBack: () => void; children?: React.ReactNode }) {
  return (
    <div className="mt-8 flex justify-center gap-3">
      <Button variant="ghost" className="text-white/70" onClick={onBack}>
        Back
      </Button>
      {children}
    </div>
  );
}

/** Five dots for the steps after the splash: the current one wide and bright. */
function Progress({ step }: { step: OnboardingStep }) {
  const at = PROGRESS_STEPS.indexOf(step);
  if (at < 0) return null;
  return (
    <div className="mt-5 flex items-center gap-1.5" data-testid="progress" aria-label={`Step ${at + 1} of ${PROGRESS_STEPS.length}`}>
      {PROGRESS_STEPS.map((s, i) => (
        <span
          key={s}
          data-state={i === at ? "current" : i < at ? "done" : "todo"}
          className={cx(
            "h-1.5 rounded-full transition-all",
            i === at ? "w-6 bg-white" : "w-1.5",
            i < at && "bg-white/50",
            i > at && "bg-white/15",
          )}
        />
      ))}
    </div>
  );
}
