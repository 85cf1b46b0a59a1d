// The highlighting worker: owns the highlighter, its grammars and themes, and
// answers each request with the tokens or the reason it could not.
import { tokenize } from "./tokenize";
import type { HighlightReply, HighlightRequest } from "./highlight";

interface WorkerScope {
  onmessage: ((e: MessageEvent<HighlightRequest>) => void) | null;
  postMessage(message: HighlightReply): void;
}
const scope = self as unknown as WorkerScope;

// The first line a grammar meets also pays for compiling its expressions,
// which on a slow machine runs past the usual half second and would leave
// the rest of that line uncoloured. Here nothing waits on it but the colours.
const LINE_LIMIT_MS = 5000;

scope.onmessage = ({ data: { id, code, lang, mode } }) => {
  tokenize(code, lang, mode, LINE_LIMIT_MS).then(
    (result) => scope.postMessage({ id, ok: true, result }),
    (e) => scope.postMessage({ id, ok: false, error: String(e instanceof Error ? e.message : e) }),
  );
};
