import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { fakeNative } from "../test/fakeNative";
import type { StartupProbe } from "../boot/useBoot";
import OnboardingFlow from "./OnboardingFlow";

// The sign-in step's captcha frame would load the provider's script: never in a test.
vi.mock("./captcha", () => ({
  useCaptcha: () => ({ execute: () => Promise.reject(new Error("no captcha here")), reset: () => {}, frame: null }),
}));

const claude = (authed: boolean) => [{ id: "claude", version: "2.1.349 (Claude Code)", authed }];

describe("onboarding: Next on the consent step", () => {
  // What the first probe found decides, even when the account is signed in by
  // the time Next is pressed (say, from a terminal): the sign-in step finds it.
  it.each([
    ["not signed in at the probe, signed in since", "login", [false, true], claude(true)],
    ["not signed in at all", "login", [false, false], claude(true)],
    ["signed in with a ready agent", "wallet", [true, true], claude(true)],
    ["signed in without a ready agent", "harness", [true, true], claude(false)],
  ] as const)("%s → %s", async (_, want, auth, backends) => {
    let authCalls = 0;
    const native = fakeNative({
      answers: {
        check_corvane_auth: () => auth[Math.min(authCalls++, auth.length - 1)],
        consent_version: () => "1.5",
        list_backends: () => backends,
        run_corvane: () => ({ code: 0, stdout: "[]", stderr: "" }),
      },
    });
    const authAsked = () => native.argsOf("check_corvane_auth").length;
    const { container } = render(<OnboardingFlow onReady={() => {}} />);
    fireEvent.click(await screen.findByRole("button", { name: "Get started" }));
    for (const box of ["consent-1", "consent-2", "consent-3", "consent-4", "consent-terms"]) {
      fireEvent.click(await screen.findByTestId(box));
    }
    const before = authAsked();
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    const flow = container.querySelector('[data-testid="onboarding-flow"]')!;
    await waitFor(() => expect(flow.getAttribute("data-step")).toBe(want));
    // The account is not asked again before the sign-in step.
    expect(authAsked() - before).toBe(0);
  });
});

describe("onboarding: answers start-up already has", () => {
  // The first frame shows the step they decide, with no "Loading…" before it,
  // and nothing is asked again.
  it.each([
    ["signed out", false, "splash"],
    ["signed in, consent acknowledged", true, "wallet"],
  ] as const)("%s (signed in: %s) → %s from the first frame", (_, authed, want) => {
    if (authed) localStorage.setItem("corvane-agents:disclaimers-ack-1.5", "yes");
    const native = fakeNative();
    const probe: StartupProbe = {
      backends: [{ id: "claude", label: "Claude", version: "2.1.349 (Claude Code)", authed: true }],
      authed,
      cwd: null,
      consent: "1.5",
    };
    const { container } = render(
      <OnboardingFlow onReady={() => {}} takeStartupProbe={() => Promise.resolve(probe)} peekStartupProbe={() => probe} />,
    );
    expect(container.querySelector('[data-testid="onboarding-flow"]')!.getAttribute("data-step")).toBe(want);
    expect(native.calls.filter((c) => ["check_corvane_auth", "consent_version", "list_backends"].includes(c.cmd))).toEqual([]);
    localStorage.clear();
  });

  it("answers still on their way: Loading…, then the step they decide", async () => {
    localStorage.setItem("corvane-agents:disclaimers-ack-1.5", "yes");
    fakeNative();
    const probe: StartupProbe = {
      backends: [{ id: "claude", label: "Claude", version: "2", authed: true }],
      authed: true,
      cwd: null,
      consent: "1.5",
    };
    const { container } = render(
      <OnboardingFlow onReady={() => {}} takeStartupProbe={() => Promise.resolve(probe)} peekStartupProbe={() => null} />,
    );
    const flow = container.querySelector('[data-testid="onboarding-flow"]')!;
    expect(flow.getAttribute("data-step")).toBe("loading");
    await waitFor(() => expect(flow.getAttribute("data-step")).toBe("wallet"));
    localStorage.clear();
  });
});
