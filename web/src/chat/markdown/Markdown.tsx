// Agent output as markdown, drawn safely: raw HTML stays visible text and is
// never run, web links open in the system browser (the shell intercepts the
// click), other links go nowhere, and images from the network are not loaded.
import { memo, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import remarkCjkFriendly from "remark-cjk-friendly";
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

const REMARK = [remarkGfm, remarkCjkFriendly, htmlAsText];

const isWeb = (href: string | undefined) => !!href && /^https?:\/\//i.test(href);

interface HastNode {
  type: string;
  tagName?: string;
  value?: string;
  properties?: { className?: unknown };
  children?: HastNode[];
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

/** One markdown source; drawn again only when its text changes. */
export const Markdown = memo(function Markdown({ text }: { text: string }): ReactNode {
  return (
    <div className="zz-md">
      <ReactMarkdown remarkPlugins={REMARK} components={COMPONENTS}>
        {text}
      </ReactMarkdown>
    </div>
  );
});

export default Markdown;
