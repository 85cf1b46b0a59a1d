import { languageAliasNames, languageNames } from "@shikijs/langs";
import { describe, expect, it } from "vitest";
import { resolveLang } from "./langs";
import { tokenize } from "./tokenize";

describe("fence languages", () => {
  it("offers every language the highlighter ships, by name and alias", () => {
    expect(languageNames.length).toBeGreaterThan(200);
    for (const l of [...languageNames, ...languageAliasNames]) expect(resolveLang(l), l).toBe(l);
  });

  it.each<[string | undefined, string | null]>([
    ["Kotlin", "kotlin"],
    ["ELIXIR", "elixir"],
    ["ts", "ts"],
    ["golang", "go"],
    ["c++", "cpp"],
    ["sol", "solidity"],
    ["plaintext", null],
    ["", null],
    [undefined, null],
    ["../typescript", null],
    ["constructor", null],
    ["__proto__", null],
  ])("%j → %j", (fence, want) => expect(resolveLang(fence)).toBe(want));

  it.each([
    ["elixir", 'IO.puts("hi")'],
    ["haskell", "main = putStrLn \"hi\""],
    ["ts", "const x: number = 1;"],
  ])("colours %s, loaded on first use", async (lang, code) => {
    // A first grammar compiles slowly on a busy machine: no line limit here.
    const r = await tokenize(code, resolveLang(lang)!, "dark", 60_000);
    expect(r.tokens.flat().map((t) => t.content).join("")).toBe(code);
    expect(new Set(r.tokens.flat().map((t) => t.color)).size).toBeGreaterThan(1);
  });
});
