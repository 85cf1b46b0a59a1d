// Which fence languages get colours. Kept apart from the grammars themselves
// so the page can decide without loading any of them.

// Every language the highlighter ships, by its own names and aliases; a few
// more spellings agents use map onto one of them. Each grammar is a chunk of
// its own (see tokenize.ts), and this list lives in the markdown chunk, never
// in the main script.
import { languageAliasNames, languageNames } from "@shikijs/langs";

/** A grammar's file name in @shikijs/langs: a language or one of its aliases. */
export type LangName = string;

const EXTRA: Record<string, string> = {
  golang: "go",
  htm: "html",
  patch: "diff",
  sol: "solidity",
  h: "c",
  "c++": "cpp",
  cc: "cpp",
  hpp: "cpp",
};

const KNOWN = new Set<string>([...languageNames, ...languageAliasNames]);

/** The grammar a fence's language names, or null when the highlighter has none for it. */
export function resolveLang(lang: string | undefined): LangName | null {
  if (!lang) return null;
  const l = lang.toLowerCase();
  if (KNOWN.has(l)) return l;
  const extra = Object.hasOwn(EXTRA, l) ? EXTRA[l] : undefined;
  return extra !== undefined && KNOWN.has(extra) ? extra : null;
}

export type Mode = "dark" | "light";

/** One coloured run of a line: all a code block needs to draw it. */
export interface Token {
  content: string;
  color?: string;
}

export interface Highlighted {
  tokens: Token[][];
  bg?: string;
  fg?: string;
}
