// The page's one model of the agent back-ends: per back-end, whether its program
// is installed and whether it is signed in.
import { BACKENDS, type BackendId, type BackendStatus } from "../bridge/types";

export interface BackendState {
  installed: boolean;
  authed: boolean;
}

export type Backends = Readonly<Record<BackendId, BackendState>>;

export const NO_BACKENDS: Backends = {
  claude: { installed: false, authed: false },
  codex: { installed: false, authed: false },
};

/** Installed and signed in: a chat can start on it. */
export const isReady = (s: BackendState): boolean => s.installed && s.authed;

/** The back-ends as a `list_backends` answer describes them; missing ones are neither. */
export function backendsOf(list: readonly BackendStatus[]): Backends {
  const one = (id: BackendId): BackendState => {
    const s = list.find((b) => b.id === id);
    return { installed: s != null && s.version != null, authed: s?.authed === true };
  };
  return { claude: one("claude"), codex: one("codex") };
}

export const readyBackends = (b: Backends): BackendId[] => BACKENDS.filter((id) => isReady(b[id]));

/** Codex only when Claude is not ready and Codex is; otherwise Claude. */
export function preferredBackend(b: Backends): BackendId {
  return !isReady(b.claude) && isReady(b.codex) ? "codex" : "claude";
}

/** `b` with one back-end's sign-in changed; the same object when nothing changes. */
export function withAuthed(b: Backends, id: BackendId, authed: boolean): Backends {
  return b[id].authed === authed ? b : { ...b, [id]: { ...b[id], authed } };
}
