// Following an agent program's own login flow: the native side runs it and
// reports through `signin-event`; the page only watches for the address being
// opened, the end, and failures.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, listen, type Unlisten } from "../bridge";
import type { BackendId } from "../bridge/records";
import { useLatest } from "../lib/useLatest";

export type SigninStage = "idle" | "starting" | "browser-open" | "success";

export const SIGNIN_FAILED = "Sign-in didn't complete. Try again.";
/** Pause between the login's end and the completion callback, so "Signed in" is seen. */
export const SIGNIN_DONE_DELAY_MS = 600;

export interface SigninController {
  backend: BackendId;
  busy: boolean;
  stage: SigninStage;
  error: string | null;
  startSignIn(): Promise<void>;
  cancel(): Promise<void>;
}

/**
 * One sign-in controller per back-end and dialog. `onComplete` may change on
 * every render; the newest one is what runs after a successful login.
 */
export function useSigninController(backend: BackendId, onComplete: () => void): SigninController {
  const [busy, setBusy] = useState(false);
  const [stage, setStage] = useState<SigninStage>("idle");
  const [error, setError] = useState<string | null>(null);
  const complete = useLatest(onComplete);
  const unlisten = useRef<Unlisten | null>(null);
  // Each start is an attempt; results of an earlier attempt (a login that was
  // cancelled or replaced) must not touch the state of the current one.
  const attempt = useRef(0);

  const drop = useCallback(() => {
    unlisten.current?.();
    unlisten.current = null;
  }, []);

  const startSignIn = useCallback(async () => {
    const mine = ++attempt.current;
    const current = () => attempt.current === mine;
    setError(null);
    setBusy(true);
    setStage("starting");
    drop();
    const off = await listen("signin-event", (e) => {
      const ev = e.payload;
      if (!current() || !ev || ev.backend !== backend) return;
      if (ev.kind === "url") setStage("browser-open");
      else if (ev.kind === "done") {
        attempt.current++; // this login is over; later results of it are ignored
        setStage("success");
        setBusy(false);
        drop();
        setTimeout(() => complete.current(), SIGNIN_DONE_DELAY_MS);
      } else if (ev.kind === "error") {
        attempt.current++;
        setBusy(false);
        setStage("idle");
        setError(SIGNIN_FAILED);
        drop();
      }
    });
    if (!current()) {
      off(); // cancelled or restarted while the subscription was being set up
      return;
    }
    unlisten.current = off;
    try {
      await invoke("signin_backend", { name: backend });
    } catch {
      if (!current()) return;
      attempt.current++;
      setError(SIGNIN_FAILED);
      setBusy(false);
      setStage("idle");
      drop();
    }
  }, [backend, drop, complete]);

  const cancel = useCallback(async () => {
    attempt.current++;
    drop();
    await invoke("cancel_signin", { name: backend }).catch(() => {});
    setBusy(false);
    setStage("idle");
  }, [backend, drop]);

  // A controller that goes away stops listening.
  useEffect(() => () => drop(), [drop]);

  return { backend, busy, stage, error, startSignIn, cancel };
}
