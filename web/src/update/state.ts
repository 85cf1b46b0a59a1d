// The update flow's states and the rules that turn updater answers into them.
import type { UpdateInfo, UpdaterProgress } from "../bridge/records";

export type UpdateFlowState =
  | { status: "idle" }
  | { status: "checking" }
  | { status: "available"; update: UpdateInfo }
  | { status: "downloading"; downloaded: number; total: number | null }
  | { status: "ready" }
  /**
   * `message` is shown, `raw` is the updater's own text. `install` marks a
   * failure of a download the user asked for (or of the restart after it),
   * which is never kept quiet.
   */
  | { status: "error"; message: string; raw: string; install?: boolean };

export const NETWORK_MESSAGE = "Couldn't reach the update server — check your connection and try again.";

const NETWORK = /fetch|network|could not fetch|failed to pull|econnrefused|enotfound|offline|timed out|dns/i;
// Background failures with these words are expected (offline, no release yet,
// a manifest or signature problem on the server, a build that is not an
// installed copy) and stay off the screen.
const QUIET = /pubkey|signature|release json|could not fetch|404|network|fetch|installed copies/i;
// The updater's answer for a build run from its build tree: nothing to check.
const BUILD_TREE = /updates apply to installed copies/i;

/** Whether the updater answered that this build is not an installed copy. */
export function isBuildTree(raw: string): boolean {
  return BUILD_TREE.test(raw);
}

/** The text of a failure: an Error's message, otherwise its text form. */
export function failureText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return typeof err === "string" ? err : String(err);
}

/** The `error` state for a failure (network trouble gets one plain sentence). */
export function failure(err: unknown, install = false): Extract<UpdateFlowState, { status: "error" }> {
  const raw = failureText(err);
  const message = NETWORK.test(raw) ? NETWORK_MESSAGE : raw;
  return install ? { status: "error", message, raw, install } : { status: "error", message, raw };
}

/** Whether a background failure with this text shows nothing. */
export function isQuietFailure(raw: string): boolean {
  return QUIET.test(raw);
}

/** Background checks run only when nothing is found, running or installed. */
export function mayCheckInBackground(s: UpdateFlowState): boolean {
  return s.status === "idle" || s.status === "error";
}

/** The state after one progress step; steps outside a download change nothing. */
export function applyProgress(s: UpdateFlowState, p: UpdaterProgress | null | undefined): UpdateFlowState {
  if (s.status !== "downloading" || !p || typeof p !== "object") return s;
  switch (p.event) {
    case "Started": {
      const len = p.data?.contentLength;
      return { status: "downloading", downloaded: 0, total: typeof len === "number" && Number.isFinite(len) ? len : null };
    }
    case "Progress": {
      const n = p.data?.chunkLength;
      if (typeof n !== "number" || !Number.isFinite(n)) return s;
      return { ...s, downloaded: s.downloaded + n };
    }
    case "Finished":
      return { status: "ready" };
    default:
      return s;
  }
}

/** The progress toast's text: with a percentage only when the size is known. */
export function progressText(downloaded: number, total: number | null): string {
  if (!total || total <= 0) return "Downloading update…";
  return `Downloading update… ${Math.min(100, Math.round((100 * downloaded) / total))}%`;
}
