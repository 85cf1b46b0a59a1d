// The tokenizer itself: the highlighter, each language grammar and each colour
// theme are chunks of their own, fetched the first time a code block needs
// them; nothing comes from outside the page. It normally runs in the
// highlighting worker (turning a grammar into regular expressions and running
// them takes hundreds of milliseconds at first), and on the page only where a
// worker cannot start.
import type { HighlighterCore } from "@shikijs/core";
import type { Highlighted, LangName, Mode } from "./langs";

type Loader = () => Promise<{ default: unknown }>;

// One chunk per grammar file (a language or an alias of one), found by name.
const GRAMMARS = import.meta.glob<{ default: unknown }>([
  "../../../node_modules/@shikijs/langs/dist/*.mjs",
  "!../../../node_modules/@shikijs/langs/dist/index.mjs",
]);
const GRAMMAR_DIR = "../../../node_modules/@shikijs/langs/dist/";

function grammarLoader(lang: LangName): Loader {
  const key = `${GRAMMAR_DIR}${lang}.mjs`;
  if (!/^[a-z0-9+#_.-]+$/.test(lang) || !Object.hasOwn(GRAMMARS, key)) throw new Error(`no grammar for ${lang}`);
  return GRAMMARS[key];
}

const THEMES: Record<Mode, Loader> = {
  dark: () => import("@shikijs/themes/github-dark"),
  light: () => import("@shikijs/themes/github-light"),
};
const THEME_NAME = { dark: "github-dark", light: "github-light" } as const;

let core: Promise<HighlighterCore> | null = null;
const loading = new Map<string, Promise<void>>();
const names = new Map<LangName, string>();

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
    once(`lang:${lang}`, async () => {
      const grammars = (await grammarLoader(lang)()).default as { name: string }[];
      await h.loadLanguage(grammars as never);
      // An alias's file carries its language's grammars, the language's own last.
      names.set(lang, grammars[grammars.length - 1].name);
    }),
    once(`theme:${mode}`, async () => h.loadTheme((await THEMES[mode]()).default as never)),
  ]);
  const name = names.get(lang) ?? lang;
  const r = h.codeToTokens(code, { lang: name, theme: THEME_NAME[mode], tokenizeTimeLimit: lineLimitMs });
  // Only what drawing needs: the result crosses from the worker by copy.
  const tokens = r.tokens.map((line) => line.map((t) => (t.color ? { content: t.content, color: t.color } : { content: t.content })));
  return { tokens, bg: r.bg, fg: r.fg };
}
