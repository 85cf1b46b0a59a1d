// The tokenizer itself: the highlighter, each language grammar and each colour
// theme are chunks of their own, fetched the first time a code block needs
// them; nothing comes from outside the page. It normally runs in the
// highlighting worker (turning a grammar into regular expressions and running
// them takes hundreds of milliseconds at first), and on the page only where a
// worker cannot start.
import type { HighlighterCore } from "@shikijs/core";
import type { Highlighted, LangName, Mode } from "./langs";

type Loader = () => Promise<{ default: unknown }>;

const LANGS: Record<LangName, Loader> = {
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

const THEMES: Record<Mode, Loader> = {
  dark: () => import("@shikijs/themes/github-dark"),
  light: () => import("@shikijs/themes/github-light"),
};
const THEME_NAME = { dark: "github-dark", light: "github-light" } as const;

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

/**
 * Tokens of `code` in the grammar `lang` with the theme for `mode`. A line
 * that takes longer than `lineLimitMs` keeps the rest of it in one run (the
 * highlighter's default is half a second).
 */
export async function tokenize(code: string, lang: LangName, mode: Mode, lineLimitMs?: number): Promise<Highlighted> {
  const h = await highlighter();
  await Promise.all([
    once(`lang:${lang}`, async () => h.loadLanguage((await LANGS[lang]()).default as never)),
    once(`theme:${mode}`, async () => h.loadTheme((await THEMES[mode]()).default as never)),
  ]);
  const r = h.codeToTokens(code, { lang, theme: THEME_NAME[mode], tokenizeTimeLimit: lineLimitMs });
  // Only what drawing needs: the result crosses from the worker by copy.
  const tokens = r.tokens.map((line) => line.map((t) => (t.color ? { content: t.content, color: t.color } : { content: t.content })));
  return { tokens, bg: r.bg, fg: r.fg };
}
