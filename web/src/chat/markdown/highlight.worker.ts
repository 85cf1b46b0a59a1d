// The highlighting worker: owns the highlighter, its grammars and themes, and
// answers each request with the tokens or the reason it could not.
import { tokenize } from "./tokenize";
import type { HighlightReply, HighlightRequest } from "./highlight";

interface WorkerScope {
  onmessage: ((e: MessageEvent<HighlightRequest>) => void) | null;
  postMessage(message: HighlightReply): void;
}
const scope = self as unknown as WorkerScope;

scope.onmessage = ({ data: { id, code, lang, mode } }) => {
  tokenize(code, lang, mode).then(
    (result) => scope.postMessage({ id, ok: true, result }),
    (e) => scope.postMessage({ id, ok: false, error: String(e instanceof Error ? e.message : e) }),
  );
};
