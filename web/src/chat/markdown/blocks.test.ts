import { describe, expect, it } from "vitest";
import { BlockSplitter, CHUNK, GrowingText, LONG, splitBlocks } from "./blocks";

const CASES: [string, string, string[]][] = [
  ["paragraphs split at blank lines", "a\nb\n\nc", ["a\nb\n", "c"]],
  ["a fence keeps its blank lines", "x\n\n```ts\na\n\nb\n```\n\ny", ["x\n", "```ts\na\n\nb\n```\n", "y"]],
  ["an unclosed fence runs to the end", "```\na\n\nb", ["```\na\n\nb"]],
  ["a longer closing fence is needed after a longer opening one", "````\n```\n\n````\n\nz", ["````\n```\n\n````\n", "z"]],
  ["a loose list stays one block", "- a\n\n- b\n\n1. c", ["- a\n\n- b\n\n1. c"]],
  ["indented continuation stays with its item", "- a\n\n  more\n\nnext", ["- a\n\n  more\n", "next"]],
  ["a list after a paragraph is its own block", "intro\n\n- a", ["intro\n", "- a"]],
  ["reference definitions keep the text whole", "[x][1]\n\n[1]: https://e.x", ["[x][1]\n\n[1]: https://e.x"]],
  ["inline triple backticks do not open a fence", "```a``` b\n\nc", ["```a``` b\n", "c"]],
];

/** What a streaming message shows: the settled segments and the open one. */
function streamed(pieces: string[]) {
  const s = new BlockSplitter();
  pieces.forEach((p) => s.push(p));
  return { s, segments: [...s.done, ...s.open()] };
}

describe("markdown blocks", () => {
  it.each(CASES)("%s", (_n, text, blocks) => {
    expect(splitBlocks(text)).toEqual(blocks);
    expect(splitBlocks(text).join("\n")).toBe(text);
  });

  it.each(CASES.filter(([n]) => !n.startsWith("reference")))("%s, streamed a character at a time", (_n, text, blocks) => {
    const { segments } = streamed([...text]);
    expect(segments.map((x) => x.text)).toEqual(blocks);
  });

  it("a block past the long limit is plain text in segments that add up to it, cut at line ends", () => {
    const line = "x".repeat(99);
    const text = `intro\n\n${Array.from({ length: 400 }, () => line).join("\n")}\n\nafter`;
    const { s, segments } = streamed(text.match(/[\s\S]{1,37}/g)!);
    expect(segments[0]).toEqual({ text: "intro\n", plain: false });
    const long = segments.filter((x) => x.plain);
    expect(long.length).toBeGreaterThan(1);
    long.forEach((x) => expect(x.text.length).toBeLessThanOrEqual(CHUNK));
    expect(long.map((x) => x.text).join("\n")).toBe(text.slice("intro\n\n".length, -"\n\nafter".length) + "\n");
    expect(segments.at(-1)).toEqual({ text: "after", plain: false });
    expect(s.length).toBe(text.length);
  });

  it("one endless line is cut at spaces, or anywhere when it has none, and loses nothing", () => {
    const words = "word ".repeat(LONG);
    const solid = "y".repeat(LONG * 2);
    for (const text of [words, solid]) {
      const { segments } = streamed(text.match(/[\s\S]{1,1000}/g)!);
      expect(segments.every((x) => x.plain && x.text.length <= CHUNK + 1000)).toBe(true);
      expect(segments.map((x) => x.text).join("")).toBe(text);
    }
  });

  it("a streamed text that comes back whole without its pieces is not split again; another text is", () => {
    const g = new GrowingText();
    const pieces = ["# a\n\n", "b ", "c\n\nd"];
    let s = g.splitter("", []);
    for (let i = 1; i <= pieces.length; i++) s = g.splitter(pieces.slice(0, i).join(""), pieces.slice(0, i));
    const whole = pieces.join("");
    expect(g.splitter(whole, undefined)).toBe(s);
    expect(g.splitter(whole, undefined)).toBe(s);
    expect([...s.done, ...s.open()].map((x) => x.text)).toEqual(splitBlocks(whole));
    const other = new GrowingText();
    const t = other.splitter("x\n\nyz", ["x\n\n", "yz"]);
    const u = other.splitter("x\n\nwz", undefined);
    expect(u).not.toBe(t);
    expect([...u.done, ...u.open()].map((x) => x.text)).toEqual(["x\n", "wz"]);
  });
});
