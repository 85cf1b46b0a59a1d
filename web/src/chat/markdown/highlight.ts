// Code highlighting. The highlighter, each language grammar and each colour
// theme are chunks of their own, fetched the first time a code block needs
// them; nothing comes from outside the page.
import type { HighlighterCore, ThemedToken } from "@shikijs/core";

type Loader = () => Promise<{ default: unknown }>;

// The languages agents write most in this application; others show as plain text.
const LANGS: Record<string, Loader> = {
  typescript: () => import("@shikijs/langs/typescript"),
  tsx: () => import("@shikijs/langs/tsx"),
  javascript: () => import("@shikijs/langs/javascript"),
  jsx: () => import("@shikijs/langs/jsx"),
  json: () => import("@shikijs/langs/json"),
  bash: () => import("@shikijs/langs/bash"),
  python: () => import("@shikijs/langs/python"),
  rust: () => import("@shikijs/langs/rust"),
  go: () => import("@shikijs/langs/go"),
  sql: () => import("@shikijs/langs/sql"),
  yaml: () => import("@shikijs/langs/yaml"),
  toml: () => import("@shikijs/langs/toml"),
  markdown: () => import("@shikijs/langs/markdown"),
  html: () => import("@shikijs/langs/html"),
  css: () => import("@shikijs/langs/css"),
  diff: () => import("@shikijs/langs/diff"),
  solidity: () => import("@shikijs/langs/solidity"),
  c: () => import("@shikijs/langs/c"),
  cpp: () => import("@shikijs/langs/cpp"),
  java: () => import("@shikijs/langs/java"),
  swift: () => import("@shikijs/langs/swift"),
  ruby: () => import("@shikijs/langs/ruby"),
  dockerfile: () => import("@shikijs/langs/dockerfile"),
};

const ALIASES: Record<string, string> = {
  ts: "typescript",
  js: "javascript",
  mjs: "javascript",
  cjs: "javascript",
  jsonc: "json",
  json5: "json",
  sh: "bash",
  shell: "bash",
  zsh: "bash",
  console: "bash",
  shellscript: "bash",
  py: "python",
  rs: "rust",
  golang: "go",
  yml: "yaml",
  md: "markdown",
  htm: "html",
  xml: "html",
  patch: "diff",
  sol: "solidity",
  h: "c",
  "c++": "cpp",
  cc: "cpp",
  hpp: "cpp",
  rb: "ruby",
  docker: "dockerfile",
};

const THEMES: Record<"dark" | "light", Loader> = {
  dark: () => import("@shikijs/themes/github-dark"),
  light: () => import("@shikijs/themes/github-light"),
};
const THEME_NAME = { dark: "github-dark", light: "github-light" } as const;

/** The grammar a fence's language names, or null when we have none for it. */
export function resolveLang(lang: string | undefined): string | null {
  if (!lang) return null;
  const l = lang.toLowerCase();
  const name = ALIASES[l] ?? l;
  return Object.hasOwn(LANGS, name) ? name : null;
}

let core: Promise<HighlighterCore> | null = null;
const loading = new Map<string, Promise<void>>();

function highlighter(): Promise<HighlighterCore> {
  core ??= Promise.all([import("@shikijs/core"), import("@shikijs/engine-javascript")]).then(([c, e]) =>
    c.createHighlighterCore({ themes: [], langs: [], engine: e.createJavaScriptRegexEngine({ forgiving: true }) }),
  );
  return core;
}

function once(key: string, load: () => Promise<void>): Promise<void> {
  let p = loading.get(key);
  if (!p) {
    // A failed fetch is forgotten so a later block can try again.
    p = load().catch((e) => {
      loading.delete(key);
      throw e;
    });
    loading.set(key, p);
  }
  return p;
}

export interface Highlighted {
  tokens: ThemedToken[][];
  bg?: string;
  fg?: string;
}

// Blocks already highlighted, newest last: a chat shown again, or the same
// snippet twice, costs nothing the second time.
const done = new Map<string, Highlighted>();
const KEEP = 300;

/** Tokens of `code` in `lang`, or null when the language is not one we highlight. */
export async function highlight(code: string, lang: string | undefined, dark: boolean): Promise<Highlighted | null> {
  const name = resolveLang(lang);
  if (!name) return null;
  const mode = dark ? "dark" : "light";
  const key = `${mode}\u0000${name}\u0000${code}`;
  const hit = done.get(key);
  if (hit) {
    done.delete(key);
    done.set(key, hit);
    return hit;
  }
  const h = await highlighter();
  await Promise.all([
    once(`lang:${name}`, async () => h.loadLanguage((await LANGS[name]()).default as never)),
    once(`theme:${mode}`, async () => h.loadTheme((await THEMES[mode]()).default as never)),
  ]);
  const r = h.codeToTokens(code, { lang: name, theme: THEME_NAME[mode] });
  const out = { tokens: r.tokens, bg: r.bg, fg: r.fg };
  done.set(key, out);
  if (done.size > KEEP) done.delete(done.keys().next().value!);
  return out;
}
