// Agent output as markdown, drawn safely: raw HTML stays visible text and is
// never run, web links open in the system browser (the shell intercepts the
// click), other links go nowhere, and images from the network are not loaded.
import { memo, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import { defaultUrlTransform, type Components } from "react-markdown";
import { toJsxRuntime } from "hast-util-to-jsx-runtime";
import remarkCjkFriendly from "remark-cjk-friendly";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified } from "unified";
import { GrowingText, type BlockSplitter, type Segment } from "./blocks";
import { CodeBlock } from "./CodeBlock";
import "./markdown.css";

interface MdNode {
  type: string;
  value?: string;
  children?: MdNode[];
}

const FLOW_PARENTS = new Set(["root", "blockquote", "listItem", "footnoteDefinition"]);

/** HTML in the source is shown as the text it is. */
function htmlAsText() {
  const walk = (node: MdNode) => {
    node.children?.forEach((child, i, list) => {
      if (child.type === "html") {
        const text: MdNode = { type: "text", value: child.value ?? "" };
        list[i] = FLOW_PARENTS.has(node.type) ? { type: "paragraph", children: [text] } : text;
      } else walk(child);
    });
  };
  return (tree: MdNode) => walk(tree);
}

// One pipeline for every text: building it (the syntax extensions above all)
// costs more than parsing a short message.
const pipeline = unified().use(remarkParse).use(remarkGfm).use(remarkCjkFriendly).use(htmlAsText).use(remarkRehype).freeze();

const isWeb = (href: string | undefined) => !!href && /^https?:\/\//i.test(href);

interface HastNode {
  type: string;
  tagName?: string;
  value?: string;
  properties?: Record<string, unknown> & { className?: unknown };
  children?: HastNode[];
}

/** Addresses that could run code (javascript: and the like) become empty. */
function safeUrls(node: HastNode) {
  if (node.type === "element" && node.properties) {
    for (const key of ["href", "src"]) {
      if (key in node.properties) node.properties[key] = defaultUrlTransform(String(node.properties[key] ?? ""));
    }
  }
  node.children?.forEach(safeUrls);
}

const textOf = (n: HastNode): string => (n.type === "text" ? (n.value ?? "") : (n.children ?? []).map(textOf).join(""));

const COMPONENTS: Components = {
  a: ({ href, children }) => (
    <a
      href={href}
      title={href}
      rel="noreferrer"
      onClick={(e) => {
        // Web links are taken by the shell before this; nothing else may navigate the window.
        if (!isWeb(href)) e.preventDefault();
      }}
    >
      {children}
    </a>
  ),
  img: ({ src, alt }) => {
    const label = alt || "image";
    const href = typeof src === "string" ? src : undefined;
    return isWeb(href) ? (
      <a href={href} className="zz-md-img" title={href}>
        🖼 {label}
      </a>
    ) : (
      <span className="zz-md-img">🖼 {label}</span>
    );
  },
  pre: ({ node }) => {
    const code = (node as HastNode | undefined)?.children?.find((c) => c.tagName === "code");
    const cls = code?.properties?.className;
    const first = Array.isArray(cls) ? String(cls.find((c) => String(c).startsWith("language-")) ?? "") : "";
    const lang = first ? first.slice("language-".length) : undefined;
    const text = code ? textOf(code).replace(/\n$/, "") : "";
    return <CodeBlock code={text} lang={lang} />;
  },
  table: ({ children }) => (
    <div className="zz-md-table">
      <table>{children}</table>
    </div>
  ),
};

function render(text: string): ReactNode {
  const tree = pipeline.runSync(pipeline.parse(text)) as unknown as HastNode;
  safeUrls(tree);
  return toJsxRuntime(tree as never, { Fragment, jsx, jsxs, components: COMPONENTS, ignoreInvalidStyle: true, passKeys: true, passNode: true });
}

const Block = memo(function Block({ text }: { text: string }): ReactNode {
  return render(text);
});

/** A part of a very long block: plain text, laid out only near the screen. */
const Plain = memo(function Plain({ text }: { text: string }) {
  return <div className="zz-md-plain">{text}</div>;
});

// Settled blocks far from the screen wait as plain text, laid out only when
// near it, and are parsed the first time they come within a screen of it; a
// few at a time, about UPGRADE_BUDGET_MS of parsing a frame, so a screenful of
// them never holds the page.
type Show = () => void;
const waiting = new Map<Element, Show>();
const due: Show[] = [];
const UPGRADE_BUDGET_MS = 8;
let draining = false;
function drain() {
  const start = performance.now();
  while (due.length && performance.now() - start < UPGRADE_BUDGET_MS) flushSync(due.shift()!);
  if (due.length) requestAnimationFrame(drain);
  else draining = false;
}
let watcher: IntersectionObserver | null | undefined;
function watch(el: Element, show: Show): () => void {
  if (watcher === undefined) {
    watcher =
      typeof IntersectionObserver === "function" && typeof requestAnimationFrame === "function"
        ? new IntersectionObserver(
            (entries) => {
              for (const e of entries) {
                if (!e.isIntersecting) continue;
                const f = waiting.get(e.target);
                waiting.delete(e.target);
                watcher?.unobserve(e.target);
                if (f) due.push(f);
              }
              if (due.length && !draining) {
                draining = true;
                requestAnimationFrame(drain);
              }
            },
            { rootMargin: "100% 0px" },
          )
        : null;
  }
  if (!watcher) {
    show();
    return () => {};
  }
  waiting.set(el, show);
  watcher.observe(el);
  return () => {
    waiting.delete(el);
    watcher?.unobserve(el);
  };
}

/** The nearest ancestor that scrolls. */
function scroller(el: HTMLElement): HTMLElement | null {
  for (let e = el.parentElement; e; e = e.parentElement) {
    const o = getComputedStyle(e).overflowY;
    if (o === "auto" || o === "scroll") return e;
  }
  return null;
}

/**
 * Whether a box is drawn in full: at once when `eager`, otherwise once it
 * comes near the screen (until then it shows its text as it is). A box above
 * what the user reads changes its height without moving what they read.
 */
function useShownNear(eager: boolean) {
  const [shown, setShown] = useState(eager);
  const box = useRef<HTMLDivElement>(null);
  const before = useRef<{ height: number; above: boolean } | null>(null);
  useEffect(() => {
    const el = box.current;
    if (shown || !el) return;
    return watch(el, () => {
      if (!el.isConnected) return;
      const s = scroller(el);
      const r = el.getBoundingClientRect();
      before.current = { height: r.height, above: !!s && r.bottom <= s.getBoundingClientRect().top };
      setShown(true);
    });
  }, [shown]);
  useLayoutEffect(() => {
    const b = before.current;
    const el = box.current;
    before.current = null;
    if (!b || !b.above || !el) return;
    const s = scroller(el);
    const d = el.getBoundingClientRect().height - b.height;
    if (s && d) s.scrollTop += d;
  }, [shown]);
  return { shown, box };
}

// Memo: a stream adds blocks at the end, and those before it stay as they are.
const MdBlock = memo(function MdBlock({ text, eager }: { text: string; eager: boolean }) {
  const { shown, box } = useShownNear(eager);
  return shown ? (
    <div ref={box} className="zz-md-block">
      <Block text={text} />
    </div>
  ) : (
    <div ref={box} className="zz-md-plain zz-md-waiting">
      {text}
    </div>
  );
});

/**
 * A run of blocks of a long text. Far from the screen it is one plain text,
 * laid out only when near it; near it, its blocks (each parsed in its turn).
 * A text of thousands of blocks thus costs a few hundred elements, and a draw
 * of the growing text looks at its runs, not at every block.
 */
const MdRun = memo(function MdRun({ segments, eagerFrom }: { segments: readonly Segment[]; eagerFrom: number }) {
  const { shown, box } = useShownNear(eagerFrom < segments.length);
  return shown ? (
    <div ref={box} className="zz-md-run">
      {segments.map((b, i) => (b.plain ? <Plain key={i} text={b.text} /> : <MdBlock key={i} text={b.text} eager={i >= eagerFrom} />))}
    </div>
  ) : (
    <div ref={box} className="zz-md-run zz-md-plain">
      {segments.map((b) => b.text).join("\n")}
    </div>
  );
});

// A stored message up to this size is parsed whole at once, as it is drawn.
const EAGER_TEXT = 32_000;
// Of a longer one, and of what a stream brings at once, these last blocks are
// (the reader is at the end); the others wait until near the screen.
const EAGER_TAIL = 8;
// Blocks a run holds: block i is always in run i / RUN_BLOCKS, so no block
// ever moves from one run to another (and so is never drawn afresh).
const RUN_BLOCKS = 32;

/** A growing text's blocks in runs; full runs of settled blocks never change, so they stay the same arrays. */
class Runs {
  private full: Segment[][] = [];
  private splitter: BlockSplitter | null = null;
  /** The runs of `splitter`'s blocks (afresh when it is another splitter: another text). */
  take(splitter: BlockSplitter): { runs: (readonly Segment[])[]; count: number } {
    if (splitter !== this.splitter) {
      this.splitter = splitter;
      this.full = [];
    }
    const done = splitter.done;
    while ((this.full.length + 1) * RUN_BLOCKS <= done.length) {
      const at = this.full.length * RUN_BLOCKS;
      this.full.push(done.slice(at, at + RUN_BLOCKS));
    }
    const rest = [...done.slice(this.full.length * RUN_BLOCKS), ...splitter.open()];
    const runs: (readonly Segment[])[] = [...this.full];
    for (let at = 0; at < rest.length; at += RUN_BLOCKS) runs.push(rest.slice(at, at + RUN_BLOCKS));
    return { runs, count: this.full.length * RUN_BLOCKS + rest.length };
  }
}

/** The blocks of one growing text, split as the text arrives. */
function useSegments(text: string, pieces: readonly string[] | undefined) {
  const [growing] = useState(() => new GrowingText());
  const [runs] = useState(() => new Runs());
  const s = growing.splitter(text, pieces);
  if (s.whole && s.length <= EAGER_TEXT) return { whole: pieces ? pieces.join("") : text, runs: [], count: 0, length: s.length };
  return { whole: null, ...runs.take(s), length: s.length };
}

/**
 * One markdown source; drawn again only when its text changes, and then only
 * the blocks that changed (a streaming text grows at its end). A streamed text
 * passes its pieces, and only the new ones are looked at.
 */
export const Markdown = memo(function Markdown({ text, pieces }: { text: string; pieces?: readonly string[] }): ReactNode {
  const { whole, runs, count: n, length } = useSegments(text, pieces);
  // Blocks drawn before, or few new ones (a stream at its usual pace), are
  // drawn as they come; many at once (a burst) only at their end.
  const drawn = useRef(0);
  useEffect(() => {
    drawn.current = n;
  });
  if (whole !== null) {
    return (
      <div className="zz-md">
        <Block text={whole} />
      </div>
    );
  }
  const eagerFrom = !pieces && length <= EAGER_TEXT ? 0 : n - drawn.current <= EAGER_TAIL ? drawn.current : n - EAGER_TAIL;
  return (
    <div className="zz-md">
      {runs.map((r, i) => (
        // Blocks before eagerFrom are lazy; a closed run far above keeps the same value, so it is not drawn again.
        <MdRun key={i} segments={r} eagerFrom={Math.min(r.length, Math.max(0, eagerFrom - i * RUN_BLOCKS))} />
      ))}
    </div>
  );
});

export default Markdown;
