import { useEffect, useRef, useState } from "react";
import { errorText, invoke } from "../bridge";
import { Button, Spinner } from "../components/ui";
import { LAST_EMAIL_KEY } from "../dialogs/checkout";
import { useCaptcha } from "./captcha";
import { CODE_LENGTH, CodeInput } from "./CodeInput";
import { CAPTCHA_TIMEOUT_MS, RESEND_SECONDS, validEmail } from "./steps";

function storedEmail(): string {
  try {
    return localStorage.getItem(LAST_EMAIL_KEY) ?? "";
  } catch {
    return "";
  }
}

/** Corvane account sign-in: an e-mailed one-time code, requested behind the captcha. */
export function LoginPanel({ onAuthed }: { onAuthed: () => void }) {
  const [email, setEmail] = useState(storedEmail);
  const [stage, setStage] = useState<"email" | "code">("email");
  const [code, setCode] = useState("");
  // Which request runs, if any: sending a code or verifying one.
  const [busy, setBusy] = useState<null | "send" | "verify">(null);
  const [error, setError] = useState<string | null>(null);
  // Resending is possible again at `resendAt`; the countdown ticks once a second.
  const [resendAt, setResendAt] = useState(0);
  const [now, setNow] = useState(() => Date.now());
  const countdown = Math.max(0, Math.ceil((resendAt - now) / 1000));
  const captcha = useCaptcha();
  const busyRef = useRef(false);

  useEffect(() => {
    if (resendAt <= Date.now()) return;
    const t = setInterval(() => {
      const n = Date.now();
      setNow(n);
      if (n >= resendAt) clearInterval(t);
    }, 1000);
    return () => clearInterval(t);
  }, [resendAt]);

  const startCountdown = () => {
    const n = Date.now();
    setNow(n);
    setResendAt(n + RESEND_SECONDS * 1000);
  };

  const changeEmail = (v: string) => {
    setEmail(v);
    if (v !== "") {
      try {
        localStorage.setItem(LAST_EMAIL_KEY, v);
      } catch {
        /* not kept; the field still works */
      }
    }
  };

  const begin = (kind: "send" | "verify") => {
    if (busyRef.current) return false;
    busyRef.current = true;
    setBusy(kind);
    return true;
  };
  const end = () => {
    busyRef.current = false;
    setBusy(null);
  };

  // Asks for a code: the captcha first, then the request. Resolves true when sent.
  const sendCode = async (fallback: string): Promise<boolean> => {
    const addr = email.trim();
    try {
      const token = await captcha.execute(CAPTCHA_TIMEOUT_MS);
      await invoke("corvane_login_send", { email: addr, captchaToken: token });
      return true;
    } catch (e) {
      setError(errorText(e, fallback));
      return false;
    } finally {
      captcha.reset();
    }
  };

  const getCode = async () => {
    const addr = email.trim();
    if (addr === "" || busyRef.current) return;
    if (!validEmail(addr)) {
      setError("Enter a valid email address");
      return;
    }
    begin("send");
    setError(null);
    if (await sendCode("couldn't send the code")) {
      setCode("");
      setStage("code");
      startCountdown();
    }
    end();
  };

  const resend = async () => {
    if (countdown > 0 || !begin("send")) return;
    setError(null);
    if (await sendCode("couldn't resend the code")) {
      setCode("");
      startCountdown();
    }
    end();
  };

  const verify = async (value: string) => {
    if (Array.from(value).length !== CODE_LENGTH || !begin("verify")) return;
    setError(null);
    try {
      await invoke("corvane_login_verify", { email: email.trim(), code: value.trim() });
      if ((await invoke("check_corvane_auth")) !== true) throw "signed in, but the session didn't stick — try again";
      onAuthed(); // the panel stays busy: the flow moves on
    } catch (e) {
      setError(errorText(e, "that code didn't work"));
      setCode("");
      end();
    }
  };

  const changeCode = (v: string) => {
    setCode(v);
    if (Array.from(v).length === CODE_LENGTH) void verify(v);
  };

  return (
    <div className="w-full max-w-sm" data-testid="login-panel" data-stage={stage}>
      {captcha.frame}
      <h2 className="text-center text-2xl font-semibold text-white">Sign in to Corvane</h2>
      {stage === "email" ? (
        <form
          noValidate
          className="mt-6 space-y-3"
          onSubmit={(e) => {
            e.preventDefault();
            void getCode();
          }}
        >
          <input
            type="text"
            inputMode="email"
            autoComplete="email"
            spellCheck={false}
            aria-label="Email"
            placeholder="you@example.com"
            value={email}
            onChange={(e) => changeEmail(e.target.value)}
            disabled={busy !== null}
            autoFocus
            className="block h-10 w-full rounded-lg border border-white/15 bg-white/5 px-3 text-sm text-white outline-none placeholder:text-white/40 focus:border-brand"
          />
          <Button type="submit" variant="primary" className="h-10 w-full" disabled={busy !== null || email.trim() === ""}>
            {busy ? (
              <>
                <Spinner /> Sending…
              </>
            ) : (
              "Get sign-in code"
            )}
          </Button>
        </form>
      ) : (
        <div className="mt-6 space-y-4 text-center">
          <div>
            <p className="text-sm font-medium text-white">Enter your code</p>
            <p className="mt-1 text-sm text-white/60" data-testid="code-email">
              {email.trim()}
            </p>
          </div>
          <CodeInput value={code} onChange={changeCode} disabled={busy !== null} />
          <Button
            variant="primary"
            className="h-10 w-full"
            disabled={busy !== null || Array.from(code).length !== CODE_LENGTH}
            onClick={() => void verify(code)}
          >
            {busy === "verify" ? "Verifying…" : "Verify"}
          </Button>
          <div className="flex items-center justify-between text-xs">
            <Button
              size="sm"
              className="text-white/70"
              onClick={() => {
                setStage("email");
                setCode("");
                setError(null);
              }}
              disabled={busy !== null}
            >
              Use a different email
            </Button>
            <Button size="sm" className="text-white/70" disabled={busy !== null || countdown > 0} onClick={() => void resend()}>
              {countdown > 0 ? `Resend code in ${countdown}s` : "Resend code"}
            </Button>
          </div>
        </div>
      )}
      {error && (
        <div role="alert" data-testid="login-error" className="mt-4 rounded-lg border border-red-400/40 bg-red-500/10 px-3 py-2 text-sm text-red-300">
          {error}
        </div>
      )}
    </div>
  );
}
