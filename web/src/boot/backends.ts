// The page's one model of the agent back-ends: per back-end, whether its program
// is installed, whether it is signed in, and the name it goes by (as the native
// side's `list_backends` gives it).
import { BACKENDS, type BackendId, type BackendStatus } from "../bridge/records";

export interface BackendState {
  installed: boolean;
  authed: boolean;
  label: string;
}

export type Backends = Readonly<Record<BackendId, BackendState>>;

/** The names used until the native side has given its own. */
const DEFAULT_LABEL: Record<BackendId, string> = { claude: "Claude", codex: "ChatGPT" };

export const NO_BACKENDS: Backends = {
  claude: { installed: false, authed: false, label: DEFAULT_LABEL.claude },
  codex: { installed: false, authed: false, label: DEFAULT_LABEL.codex },
};

/** Installed and signed in: a chat can start on it. */
export const isReady = (s: BackendState): boolean => s.installed && s.authed;

/** The back-ends as a `list_backends` answer describes them (in any order); missing ones are neither. */
export function backendsOf(list: readonly BackendStatus[]): Backends {
  const one = (id: BackendId): BackendState => {
    const s = list.find((b) => b && b.id === id);
    const label = typeof s?.label === "string" && s.label.trim() !== "" ? s.label : DEFAULT_LABEL[id];
    return { installed: s != null && s.version != null, authed: s?.authed === true, label };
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

/** A back-end's name; an id the page does not know is shown as it is. */
export function labelOf(b: Backends, id: string): string {
  return Object.hasOwn(b, id) ? b[id as BackendId].label : id;
}
