import { lazy, Suspense, type ComponentType } from "react";

type Md = ComponentType<{ text: string }>;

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

export function MarkdownText({ text }: { text: string }) {
  return (
    <Suspense fallback={<div className="whitespace-pre-wrap text-sm leading-relaxed">{text}</div>}>
      <LazyMd text={text} />
    </Suspense>
  );
}

/** Starts fetching the renderer before the first message needs it. */
export function preloadMarkdown(): void {
  void import("./markdown/Markdown").catch(() => {});
}
