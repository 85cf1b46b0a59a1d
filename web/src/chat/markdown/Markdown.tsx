// Agent output as markdown, drawn safely: raw HTML stays visible text and is
// never run, web links open in the system browser (the shell intercepts the
// click), other links go nowhere, and images from the network are not loaded.
import { memo, type ReactNode } from "react";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import { defaultUrlTransform, type Components } from "react-markdown";
import { toJsxRuntime } from "hast-util-to-jsx-runtime";
import remarkCjkFriendly from "remark-cjk-friendly";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified } from "unified";
import { splitBlocks } from "./blocks";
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

/**
 * One markdown source; drawn again only when its text changes, and then only
 * the blocks that changed (a streaming text grows at its end).
 */
export const Markdown = memo(function Markdown({ text }: { text: string }): ReactNode {
  return (
    <div className="zz-md">
      {splitBlocks(text).map((b, i) => (
        <Block key={i} text={b} />
      ))}
    </div>
  );
});

export default Markdown;
