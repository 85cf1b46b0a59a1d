import { describe, expect, it } from "vitest";
import { splitBlocks } from "./blocks";

describe("markdown blocks", () => {
  it.each([
    ["paragraphs split at blank lines", "a\nb\n\nc", ["a\nb\n", "c"]],
    ["a fence keeps its blank lines", "x\n\n```ts\na\n\nb\n```\n\ny", ["x\n", "```ts\na\n\nb\n```\n", "y"]],
    ["an unclosed fence runs to the end", "```\na\n\nb", ["```\na\n\nb"]],
    ["a longer closing fence is needed after a longer opening one", "````\n```\n\n````\n\nz", ["````\n```\n\n````\n", "z"]],
    ["a loose list stays one block", "- a\n\n- b\n\n1. c", ["- a\n\n- b\n\n1. c"]],
    ["indented continuation stays with its item", "- a\n\n  more\n\nnext", ["- a\n\n  more\n", "next"]],
    ["a list after a paragraph is its own block", "intro\n\n- a", ["intro\n", "- a"]],
    ["reference definitions keep the text whole", "[x][1]\n\n[1]: https://e.x", ["[x][1]\n\n[1]: https://e.x"]],
    ["inline triple backticks do not open a fence", "```a``` b\n\nc", ["```a``` b\n", "c"]],
  ])("%s", (_n, text, blocks) => {
    expect(splitBlocks(text)).toEqual(blocks);
    expect(splitBlocks(text).join("\n")).toBe(text);
  });
});
