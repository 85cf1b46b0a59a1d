import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { grownText } from "../fold";
import type { TextPart } from "../messages";
import { Markdown } from "./Markdown";

function stream(pieces: string[]) {
  let part: TextPart = { type: "text", text: "" };
  const { container, rerender } = render(<Markdown text="" />);
  for (const p of pieces) {
    part = grownText(part, p);
    rerender(<Markdown text={part.text} pieces={part.pieces} />);
  }
  return { container, part };
}

describe("a streamed markdown text", () => {
  it("draws the same as the whole text drawn at once", () => {
    const text = "# Title\n\nSome **bold** words.\n\n- one\n- two\n\n```\ncode\n```\n\nThe end.";
    const { container } = stream(text.match(/[\s\S]{1,3}/g)!);
    const whole = render(<Markdown text={text} />).container;
    expect(container.innerHTML).toBe(whole.innerHTML);
    expect(container.querySelector("h1")?.textContent).toBe("Title");
    expect(container.querySelector("strong")?.textContent).toBe("bold");
  });

  it("a very long answer is plain text in segments that hold all of it", { timeout: 30_000 }, () => {
    const line = "0123456789 ".repeat(9);
    const pieces = Array.from({ length: 40 }, (_, i) => Array.from({ length: 25 }, (_, j) => `${line}${i}.${j}\n`).join(""));
    const { container, part } = stream(pieces);
    const segments = container.querySelectorAll(".zz-md-plain");
    expect(segments.length).toBeGreaterThan(4);
    expect(Array.from(segments, (s) => s.textContent).join("\n")).toBe(part.text.slice(0, -1));
  });

  it("draws the same, with the same elements, once the turn is over and the pieces are gone", () => {
    const text = "# Title\n\nSome **bold** words.\n\n- one\n- two\n\nThe end.";
    const { container, part } = stream(text.match(/[\s\S]{1,3}/g)!);
    const before = container.innerHTML;
    const title = container.querySelector("h1");
    render(<Markdown text={part.text} />, { container });
    expect(container.innerHTML).toBe(before);
    expect(container.querySelector("h1")).toBe(title);
  });

  it("a long streamed text goes in runs of blocks, and no block is drawn afresh as they fill", () => {
    let part: TextPart = { type: "text", text: "" };
    const { container, rerender } = render(<Markdown text="" />);
    const seen = new Map<number, Element>();
    for (let i = 0; i < 100; i++) {
      part = grownText(part, `para ${i} with *words*\n\n`);
      rerender(<Markdown text={part.text} pieces={part.pieces} />);
      for (const p of container.querySelectorAll("p")) {
        const n = Number(/para (\d+)/.exec(p.textContent ?? "")![1]);
        if (!seen.has(n)) seen.set(n, p);
      }
    }
    const runs = container.querySelectorAll(".zz-md-run");
    expect(runs.length).toBe(4);
    expect(container.querySelectorAll("p")).toHaveLength(100);
    // Each paragraph is still the element first drawn for it.
    for (const p of container.querySelectorAll("p")) expect(seen.get(Number(/para (\d+)/.exec(p.textContent!)![1]))).toBe(p);
  });
});
