import { lazy, Suspense, type ComponentType } from "react";

type Md = ComponentType<{ text: string; pieces?: readonly string[] }>;

// The renderer and its highlighter are chunks of their own; until they have
// arrived a text shows as plain wrapped text. A failed fetch is forgotten so
// the next draw tries again.
function load() {
  return lazy(() =>
    import("./markdown/Markdown").catch((e) => {
      LazyMd = load();
      throw e;
    }),
  );
}
let LazyMd: ReturnType<typeof lazy<Md>> = load();

/** A markdown text; a streamed one passes the pieces it arrived in (see TextPart). */
export function MarkdownText({ text, pieces }: { text: string; pieces?: readonly string[] }) {
  return (
    <Suspense fallback={<div className="whitespace-pre-wrap text-sm leading-relaxed">{text}</div>}>
      <LazyMd text={text} pieces={pieces} />
    </Suspense>
  );
}

/** Starts fetching the renderer before the first message needs it. */
export function preloadMarkdown(): void {
  void import("./markdown/Markdown").catch(() => {});
}
