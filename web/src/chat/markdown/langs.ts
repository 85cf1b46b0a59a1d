// Which fence languages get colours. Kept apart from the grammars themselves
// so the page can decide without loading any of them.

// The languages agents write most in this application; others show as plain text.
export const LANG_NAMES = [
  "typescript",
  "tsx",
  "javascript",
  "jsx",
  "json",
  "bash",
  "python",
  "rust",
  "go",
  "sql",
  "yaml",
  "toml",
  "markdown",
  "html",
  "css",
  "diff",
  "solidity",
  "c",
  "cpp",
  "java",
  "swift",
  "ruby",
  "dockerfile",
] as const;

export type LangName = (typeof LANG_NAMES)[number];

const ALIASES: Record<string, LangName> = {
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

const KNOWN = new Set<string>(LANG_NAMES);

/** The grammar a fence's language names, or null when we have none for it. */
export function resolveLang(lang: string | undefined): LangName | null {
  if (!lang) return null;
  const l = lang.toLowerCase();
  const name = Object.hasOwn(ALIASES, l) ? ALIASES[l] : l;
  return KNOWN.has(name) ? (name as LangName) : null;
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
