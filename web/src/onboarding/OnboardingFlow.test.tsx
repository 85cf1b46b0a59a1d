import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { setTransport } from "../bridge";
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
    const calls: string[] = [];
    setTransport({
      invoke: (cmd: string) => {
        calls.push(cmd);
        switch (cmd) {
          case "check_corvane_auth":
            return Promise.resolve(auth[Math.min(authCalls++, auth.length - 1)]);
          case "consent_version":
            return Promise.resolve("1.5");
          case "list_backends":
            return Promise.resolve(backends);
          case "run_corvane":
            return Promise.resolve({ code: 0, stdout: "[]", stderr: "" });
          default:
            return Promise.resolve(null);
        }
      },
    });
    const { container } = render(<OnboardingFlow onReady={() => {}} />);
    fireEvent.click(await screen.findByRole("button", { name: "Get started" }));
    for (const box of ["consent-1", "consent-2", "consent-3", "consent-4", "consent-terms"]) {
      fireEvent.click(await screen.findByTestId(box));
    }
    const before = calls.filter((c) => c === "check_corvane_auth").length;
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    const flow = container.querySelector('[data-testid="onboarding-flow"]')!;
    await waitFor(() => expect(flow.getAttribute("data-step")).toBe(want));
    // The account is not asked again before the sign-in step.
    expect(calls.filter((c) => c === "check_corvane_auth").length - before).toBe(0);
  });
});
